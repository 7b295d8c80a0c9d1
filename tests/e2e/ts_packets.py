#!/usr/bin/env python3
"""A plain reading of an MPEG-2 transport stream, written for the transport stream test, and
the test's checks of kavotrin's outputs against it and against ffprobe.

  walk FILE          summary JSON: packet size, programs in PAT order with their PMT streams,
                     per elementary stream PES packets, bytes, first and last PTS, and what the
                     reading met on the way (null packets, table repetitions, m2ts time codes)
  info FILE NAME     walk plus ffprobe's view of every stream (programs, streams, and the
                     demuxer's own packets), into files named after NAME, and the PES payload of
                     every stream into ref-NAME/PPPP.payload (PPPP: the PID, four hex digits);
                     fails when the two readings disagree
  list LISTING INFO  checks kavotrin's --list=json output against info

The reading: 188-byte packets, or 192 with the 4-byte time code in front (m2ts); the packets of
one PID in file order; a payload_unit_start_indicator begins a section (PAT, PMT: behind the
pointer field) or a PES packet; the adaptation field is skipped by its length; a PES packet runs
to the next start on its PID (or the end of the input), and when its PES_packet_length is not 0
it must be exactly that long. The PES header is skipped by PES_header_data_length; what follows
is the elementary stream as carried.

Every check prints one line per problem and exits 1 if there was any.
"""
import json
import subprocess
import sys

NULL_PID = 0x1fff
# stream_ids whose PES packets have no optional header (the same list as in a program stream).
NO_PES_HEADER = {0xbc, 0xbe, 0xbf, 0xf0, 0xf1, 0xf2, 0xf8, 0xff}


def crc32_mpeg(data):
    crc = 0xffffffff
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04c11db7) if crc & 0x80000000 else crc << 1
            crc &= 0xffffffff
    return crc


def read_pts(b, i):
    return ((((b[i] >> 1) & 7) << 30) | (b[i + 1] << 22) | ((b[i + 2] >> 1) << 15)
            | (b[i + 3] << 7) | (b[i + 4] >> 1))


def packet_size(data):
    for size, offset in ((188, 0), (192, 4)):
        if len(data) >= size and len(data) % size == 0 and all(
                data[i] == 0x47 for i in range(offset, len(data), size)):
            return size
    raise ValueError('neither 188- nor 192-byte packets with a sync byte in every one')


def descriptors(b):
    """(tag, body) pairs of a descriptor loop."""
    out, i = [], 0
    while i + 2 <= len(b):
        out.append((b[i], bytes(b[i + 2:i + 2 + b[i + 1]])))
        i += 2 + b[i + 1]
    if i != len(b):
        raise ValueError('descriptor loop overruns its length')
    return out


class Reader:
    def __init__(self, data):
        self.data = data
        self.size = packet_size(data)
        self.programs = {}    # program_number -> {'pmt_pid', 'pcr_pid', 'streams': [...]}
        self.program_order = []
        self.pmt_pids = {}    # PMT PID -> program_number
        self.es = {}          # elementary PID -> stream dict
        self.sections = {}    # section PID -> bytes being assembled
        self.tables = {'pat': 0, 'pmt': 0, 'other_sections': 0}
        self.other_pids = {}  # PID -> packets (not PAT, PMT, ES or null)
        self.null_packets = 0
        self.packets = 0
        self.cc = {}          # PID -> last continuity_counter of a packet with payload
        self.cc_errors = []
        self.time_codes = []  # m2ts: (copy_permission, arrival_time_stamp) per packet
        self.pes_open = {}    # PID -> bytearray of the PES packet being collected
        self.scrambled = 0
        self.tei = 0

    # ---- sections
    def section(self, pid, payload, start):
        if start:
            pointer = payload[0]
            rest = self.sections.get(pid)
            if rest is not None:
                rest += payload[1:1 + pointer]
                self.sections_done(pid, rest)
            self.sections[pid] = bytearray(payload[1 + pointer:])
        elif pid in self.sections:
            self.sections[pid] += payload
        buf = self.sections.get(pid)
        # Complete sections at the front of the buffer are handled at once; 0xff is stuffing.
        while buf is not None and len(buf) >= 3 and buf[0] != 0xff:
            length = 3 + (((buf[1] & 0x0f) << 8) | buf[2])
            if len(buf) < length:
                break
            self.table(pid, bytes(buf[:length]))
            del buf[:length]
        if buf is not None and buf[:1] == b'\xff':
            del self.sections[pid]

    def sections_done(self, pid, buf):
        if len(buf) >= 3 and buf[0] != 0xff:
            raise ValueError(f'PID {pid:#x}: a section is cut short by the next one')

    def table(self, pid, sec):
        if crc32_mpeg(sec) != 0:
            raise ValueError(f'PID {pid:#x}: section with a wrong CRC')
        tid = sec[0]
        body = sec[8:-4]
        if pid == 0 and tid == 0:
            self.tables['pat'] += 1
            for i in range(0, len(body), 4):
                number = int.from_bytes(body[i:i + 2], 'big')
                pmt = int.from_bytes(body[i + 2:i + 4], 'big') & 0x1fff
                if number == 0:
                    continue  # the network PID
                if number not in self.programs:
                    self.programs[number] = {'program': number, 'pmt_pid': pmt,
                                             'pcr_pid': None, 'streams': []}
                    self.program_order.append(number)
                    self.pmt_pids[pmt] = number
        elif pid in self.pmt_pids and tid == 2:
            self.tables['pmt'] += 1
            number = int.from_bytes(sec[3:5], 'big')
            program = self.programs[number]
            program['pcr_pid'] = int.from_bytes(body[0:2], 'big') & 0x1fff
            info_length = int.from_bytes(body[2:4], 'big') & 0x0fff
            program['descriptors'] = [t for t, _ in descriptors(body[4:4 + info_length])]
            i, streams = 4 + info_length, []
            while i + 5 <= len(body):
                stream_type = body[i]
                es_pid = int.from_bytes(body[i + 1:i + 3], 'big') & 0x1fff
                length = int.from_bytes(body[i + 3:i + 5], 'big') & 0x0fff
                descs = descriptors(body[i + 5:i + 5 + length])
                language = None
                for tag, d in descs:
                    if tag == 0x0a and len(d) >= 3 and language is None:
                        language = d[:3].decode('latin-1')
                streams.append({'pid': es_pid, 'stream_type': stream_type,
                                'language': language, 'descriptors': [t for t, _ in descs]})
                i += 5 + length
            if not program['streams']:
                program['streams'] = streams
                for s in streams:
                    self.es.setdefault(s['pid'], {
                        **s, 'program': number, 'packets': 0, 'bytes': 0, 'first_pts': None,
                        'last_pts': None, 'length_zero': 0, 'stream_ids': [], 'payload': []})
            elif [(s['pid'], s['stream_type']) for s in streams] != [
                    (s['pid'], s['stream_type']) for s in program['streams']]:
                raise ValueError(f'program {number}: the PMT changes')
        else:
            self.tables['other_sections'] += 1

    # ---- PES
    def pes_done(self, pid):
        pes = self.pes_open.pop(pid, None)
        if pes is None:
            return
        s = self.es[pid]
        if pes[:3] != b'\0\0\1':
            raise ValueError(f'PID {pid:#x}: a PES packet without its start code')
        length = int.from_bytes(pes[4:6], 'big')
        stream_id = pes[3]
        if length:
            if len(pes) != 6 + length:
                raise ValueError(f'PID {pid:#x}: PES_packet_length {length}, '
                                 f'{len(pes) - 6} bytes up to the next one')
        else:
            s['length_zero'] += 1
        j, pts = 6, None
        if stream_id not in NO_PES_HEADER:
            if pes[6] >> 6 != 2:
                raise ValueError(f'PID {pid:#x}: PES header without the 10 bits')
            if pes[7] & 0x80:
                pts = read_pts(pes, 9)
            j = 9 + pes[8]
        s['packets'] += 1
        s['bytes'] += len(pes) - j
        s['payload'].append(bytes(pes[j:]))
        if stream_id not in s['stream_ids']:
            s['stream_ids'].append(stream_id)
        if pts is not None:
            if s['first_pts'] is None:
                s['first_pts'] = pts
            s['last_pts'] = pts

    # ---- packets
    def run(self):
        d, size = self.data, self.size
        head = size - 188
        for at in range(0, len(d), size):
            if head:
                code = int.from_bytes(d[at:at + 4], 'big')
                self.time_codes.append((code >> 30, code & 0x3fffffff))
            p = d[at + head:at + size]
            self.packets += 1
            tei, pusi = p[1] >> 7, (p[1] >> 6) & 1
            pid = ((p[1] & 0x1f) << 8) | p[2]
            scrambling, afc, cc = p[3] >> 6, (p[3] >> 4) & 3, p[3] & 15
            self.tei += tei
            if pid == NULL_PID:
                self.null_packets += 1
                continue
            self.scrambled += scrambling != 0
            i = 4
            if afc & 2:
                i += 1 + p[4]
            if afc & 1:
                last = self.cc.get(pid)
                if last is not None and cc != (last + 1) % 16 and cc != last:
                    self.cc_errors.append((at, pid, last, cc))
                self.cc[pid] = cc
            else:
                continue
            if i > 188:
                raise ValueError(f'packet at {at}: adaptation field longer than the packet')
            payload = p[i:]
            if pid == 0 or pid in self.pmt_pids:
                self.section(pid, payload, pusi)
            elif pid in self.es:
                if pusi:
                    self.pes_done(pid)
                    self.pes_open[pid] = bytearray(payload)
                elif pid in self.pes_open:
                    self.pes_open[pid] += payload
            else:
                # SDT and other tables; PCR-only packets would land here too
                self.other_pids[pid] = self.other_pids.get(pid, 0) + 1
        for pid in list(self.pes_open):
            self.pes_done(pid)
        return self


def summary(path):
    r = Reader(open(path, 'rb').read()).run()
    streams = {}
    for number in r.program_order:
        for s in r.programs[number]['streams']:
            e = r.es[s['pid']]
            streams[f'{s["pid"]:04x}'] = {k: v for k, v in e.items() if k != 'payload'}
    codes = [t for _, t in r.time_codes]
    out = {'size': len(r.data), 'packet_size': r.size, 'packets': r.packets,
           'programs': [{k: v for k, v in r.programs[n].items() if k != 'streams'}
                        | {'pids': [s['pid'] for s in r.programs[n]['streams']]}
                        for n in r.program_order],
           'streams': streams, 'tables': r.tables, 'null_packets': r.null_packets,
           'other_pids': {f'{k:04x}': v for k, v in r.other_pids.items()},
           'cc_errors': len(r.cc_errors), 'scrambled': r.scrambled, 'tei': r.tei}
    if codes:
        out['time_codes'] = {
            'copy_permission': sorted({c for c, _ in r.time_codes}),
            'first': codes[0], 'last': codes[-1],
            'decreasing': sum(b < a for a, b in zip(codes, codes[1:]))}
    return out, r


def ffprobe(path):
    """ffprobe's programs and streams, and its packets straight from the demuxer (+noparse: no
    parser re-cuts them), which are compared with the PES packets of the reading."""
    probe = json.loads(subprocess.run(
        ['ffprobe', '-v', 'error', '-show_programs', '-show_streams', '-of', 'json', path],
        check=True, capture_output=True, text=True).stdout)
    packets = subprocess.run(
        ['ffprobe', '-v', 'error', '-fflags', '+nofillin+noparse', '-show_entries',
         'packet=stream_index,pts', '-of', 'csv=p=0', path],
        check=True, capture_output=True, text=True).stdout.split()
    by_index, programs = {}, {}
    for s in probe['streams']:
        s['key'] = f'{int(s["id"], 16):04x}'
        s['packets'], s['first_pts'], s['last_pts'] = 0, None, None
        by_index[s['index']] = s
    for prog in probe.get('programs', []):
        for s in prog['streams']:
            programs.setdefault(f'{int(s["id"], 16):04x}', []).append(prog['program_num'])
    for line in packets:
        index, pts = line.split(',')[:2]
        s = by_index[int(index)]
        s['packets'] += 1
        if pts != 'N/A':
            if s['first_pts'] is None:
                s['first_pts'] = int(pts)
            s['last_pts'] = int(pts)
    for s in probe['streams']:
        s['programs'] = programs.get(s['key'], [])
    return {s['key']: s for s in probe['streams']}, [p['program_num'] for p in probe.get(
        'programs', [])]


EXTENSIONS = {'mpeg1video': 'm1v', 'mpeg2video': 'm2v', 'h264': 'h264', 'hevc': 'hevc',
              'mpeg4': 'm4v', 'mp2': 'mp2', 'mp3': 'mp3', 'aac': 'aac', 'ac3': 'ac3',
              'eac3': 'eac3', 'dts': 'dts', 'dvb_subtitle': 'sub'}


def info(path, name):
    """Writes NAME.info (the reading with ffprobe's view of each stream), NAME.tsv (a line per
    stream in PAT and PMT order: PID key, extension, codec type, language or -, program, PES
    packets), NAME.txt (a summary to print) and each stream's payload as ref-NAME/KEY.payload."""
    walked, reader = summary(path)
    probed, probed_programs = ffprobe(path)
    problems = []
    if probed_programs != [p['program'] for p in walked['programs']]:
        problems.append(f'{path}: programs {[p["program"] for p in walked["programs"]]}, '
                        f'ffprobe {probed_programs}')
    if set(probed) != set(walked['streams']):
        problems.append(f'{path}: streams {sorted(walked["streams"])}, ffprobe {sorted(probed)}')
    for key, w in walked['streams'].items():
        p = probed.get(key)
        if p is None:
            continue
        if (w['packets'], w['first_pts'], w['last_pts']) != (p['packets'], p['first_pts'],
                                                              p['last_pts']):
            problems.append(f'{path} {key}: reading {w["packets"]} PES packets, PTS '
                            f'{w["first_pts"]}..{w["last_pts"]}; ffprobe {p["packets"]}, '
                            f'{p["first_pts"]}..{p["last_pts"]}')
        if p['programs'] != [w['program']]:
            problems.append(f'{path} {key}: program {w["program"]}, ffprobe {p["programs"]}')
        language = p.get('tags', {}).get('language')
        if language != w['language']:
            problems.append(f'{path} {key}: language {w["language"]}, ffprobe {language}')
        w['ffprobe'] = {f: p.get(f) for f in ('codec_name', 'codec_type', 'width', 'height',
                                              'sample_rate', 'channels', 'r_frame_rate')}
        w['ext'] = EXTENSIONS.get(p['codec_name'], 'bin')
    for what, count in (('continuity errors', walked['cc_errors']),
                        ('scrambled packets', walked['scrambled']),
                        ('packets with transport_error_indicator', walked['tei'])):
        if count:
            problems.append(f'{path}: {count} {what}')
    json.dump(walked, open(f'{name}.info', 'w'), indent=1)
    lines = [f'{name}: {walked["packet_size"]}-byte packets, {walked["packets"]} of them, '
             f'{walked["tables"]["pat"]} PATs, {walked["tables"]["pmt"]} PMTs, '
             f'{walked["null_packets"]} null packets, other PIDs {walked["other_pids"]}'
             + (f', m2ts time codes {walked["time_codes"]}' if 'time_codes' in walked else '')]
    for prog in walked['programs']:
        lines.append(f'  program {prog["program"]}: PMT {prog["pmt_pid"]:#06x}, '
                     f'PCR {prog["pcr_pid"]:#06x}')
    with open(f'{name}.tsv', 'w') as tsv:
        for key, s in walked['streams'].items():
            p = s.get('ffprobe', {})
            tsv.write(f'{key} {s.get("ext", "-")} {p.get("codec_type", "-")} '
                      f'{s["language"] or "-"} {s["program"]} {s["packets"]}\n')
            extra = ', '.join(f'{f}={p[f]}' for f in ('width', 'height', 'r_frame_rate',
                                                      'sample_rate', 'channels')
                              if p.get(f) not in (None, 'N/A', '0/0'))
            lines.append(
                f'    {key}: type {s["stream_type"]:#04x}, stream_id {s["stream_ids"]}, '
                f'language {s["language"]}, {p.get("codec_name")} -> .{s.get("ext")}, '
                f'{s["packets"]} PES packets ({s["length_zero"]} of length 0), {s["bytes"]} '
                f'bytes, PTS {s["first_pts"]}..{s["last_pts"]}' + (f', {extra}' if extra else ''))
    open(f'{name}.txt', 'w').write('\n'.join(lines) + '\n')
    for pid, e in reader.es.items():
        with open(f'ref-{name}/{pid:04x}.payload', 'wb') as f:
            f.write(b''.join(e['payload']))
    return problems


FIELDS = ('id', 'pid', 'program', 'stream_type', 'language', 'codec', 'packets', 'bytes',
          'first_pts', 'last_pts', 'start_ms')


def listing(path, info_path):
    text = open(path).read()
    try:
        got = json.loads(text)
    except json.JSONDecodeError as e:
        return [f'{path}: not JSON ({e}): {text[:200]!r}']
    want = json.load(open(info_path))
    problems = []
    if got.get('format') != 'mpeg2-ts':
        problems.append(f'"format" is {got.get("format")!r}, want "mpeg2-ts"')
    if 'size' in got and got['size'] != want['size']:
        problems.append(f'"size" is {got["size"]!r}, want {want["size"]}')
    streams = got.get('streams')
    if not isinstance(streams, list):
        return problems + [f'"streams" is {streams!r}']
    ids = [s.get('id') for s in streams]
    if sorted(ids) != sorted(want['streams']):
        problems.append(f'stream ids {ids}, want {list(want["streams"])}')
    # start_ms counts from the first PTS of the first video stream of the stream's own
    # program, in PMT order (of its first stream with a PTS when it has no video).
    def origin_of(program):
        mine = [w for w in want['streams'].values()
                if w['program'] == program and w['first_pts'] is not None]
        video = [w['first_pts'] for w in mine
                 if w.get('ffprobe', {}).get('codec_type') == 'video']
        return video[0] if video else mine[0]['first_pts'] if mine else None
    for s in streams:
        key = s.get('id')
        w = want['streams'].get(key)
        if w is None:
            continue

        def differ(field, value):
            problems.append(f'{key}: "{field}" is {s.get(field)!r}, want {value!r}')

        missing = [f for f in FIELDS if f not in s]
        if missing:
            problems.append(f'{key}: no {", ".join(missing)}')
        for field in ('pid', 'program', 'packets', 'bytes', 'first_pts', 'last_pts',
                      'language'):
            if s.get(field) != w[field]:
                differ(field, w[field])
        st = s.get('stream_type')
        if not (st == w['stream_type'] or (isinstance(st, str) and st.lower().removeprefix(
                '0x').lstrip('0') == f'{w["stream_type"]:x}')):
            differ('stream_type', w['stream_type'])
        codec = w.get('ffprobe', {}).get('codec_name')
        if s.get('codec') != codec:
            differ('codec', codec)
        origin = origin_of(w['program'])
        want_ms = None if w['first_pts'] is None or origin is None else (
            w['first_pts'] - origin) / 90
        got_ms = s.get('start_ms')
        if (want_ms is None) != (got_ms is None) or (
                want_ms is not None and not isinstance(got_ms, (int, float))) or (
                want_ms is not None and abs(got_ms - want_ms) > 1):
            differ('start_ms', want_ms)
    return problems


def main():
    cmd = sys.argv[1]
    if cmd == 'walk':
        json.dump(summary(sys.argv[2])[0], sys.stdout, indent=1)
        return 0
    problems = {'info': info, 'list': listing}[cmd](*sys.argv[2:])
    for line in problems:
        print(line)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
