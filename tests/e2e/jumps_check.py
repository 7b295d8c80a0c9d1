#!/usr/bin/env python3
"""The jumps test's inputs and what they should show, from a plain reading of their packets.

  counters SEG1 SEG2 OUT STEP     SEG2 with the counters of its elementary PIDs moved so that
                                  each one's first packet has SEG1's last counter + STEP; the
                                  tables' counters stay as written (they start at 0)
  join EXPECT PART...             the jumps of the parts joined end to end (cat): every stream
                                  and clock jumps once at each part's first stamp of its own,
                                  'join' in a transport stream, 'back' in a program stream
                                  (the fixture must go back there); durations: ffprobe's of the
                                  parts, summed
  shift IN OUT EXPECT SECONDS     IN with every PTS, DTS and PCR from one packet of the PCR PID
                                  on (one with a PCR that starts a PES packet, half-way)
                                  moved by SECONDS, and its discontinuity_indicator set
  cut IN OUT EXPECT FROM SECONDS keep|patch
                                  IN without the whole PES packets of every stream whose
                                  decoding time is FROM to FROM + SECONDS after the PCR PID's
                                  first; keep: the counters as they were (a loss is seen),
                                  patch: the counters after the cut moved back to go on
  wrap FILE EXPECT                no jumps; the fixture's stamps must cross 2^33 with at least
                                  half a second on either side
  model FILE EXPECT               the jumps by the rule the listing states, over the stamps as
                                  they come: a decoding time (DTS, else PTS) that goes back is
                                  'back' (a video PTS without DTS: by more than a second), one
                                  that goes forward by more than a second is 'gap'
  times LISTING ONE N             the listing of N copies of a file end to end against N times
                                  the listing ONE of the file: the durations
  check LISTING FILE EXPECT [TEXT|- [ERR]]
                                  the JSON listing of FILE against EXPECT: the jumps of every
                                  stream and clock, the lost packets, the durations; TEXT, the
                                  text listing: the same jumps in its lines; ERR, the run's
                                  error output: exactly the lines EXPECT says

EXPECT (JSON): points {key: [[offset, cause], ...]} where key is a stream ID as listed ("0100",
"e0", "80"), "pcr PPPP" or "scr", the offset that of the stamp that jumps; lost {key: n};
durations {key or "input": [seconds, tolerance]}; stderr [lines]. A jump's pts_before is the
stamp before it on its key as carried, pts_after its own.

Every check prints one line per problem and exits 1 if there was any.
"""
import json
import subprocess
import sys

WRAP = 1 << 33
SECOND = 90000
# stream_ids whose PES packets have no optional header.
NO_PES_HEADER = {0xbc, 0xbe, 0xbf, 0xf0, 0xf1, 0xf2, 0xf8, 0xff}
# Samples in a frame, for the audio frame a duration may be off by.
FRAME_SAMPLES = {'mp2': 1152, 'mp3': 1152, 'aac': 1024, 'ac3': 1536}


def read_stamp(b, i):
    return ((((b[i] >> 1) & 7) << 30) | (b[i + 1] << 22) | ((b[i + 2] >> 1) << 15)
            | (b[i + 3] << 7) | (b[i + 4] >> 1))


def write_stamp(b, i, value):
    """A PTS or DTS field with its 4-bit prefix and marker bits as they were."""
    value %= WRAP
    b[i] = (b[i] & 0xf0) | ((value >> 29) & 0x0e) | 1
    b[i + 1] = (value >> 22) & 0xff
    b[i + 2] = ((value >> 14) & 0xfe) | 1
    b[i + 3] = (value >> 7) & 0xff
    b[i + 4] = ((value << 1) & 0xfe) | 1


def pes_stamps(b, i):
    """(PTS, DTS, the PTS field's position) of the PES header at b[i], None where absent."""
    if b[i:i + 3] != b'\0\0\1' or b[i + 3] in NO_PES_HEADER or b[i + 6] >> 6 != 2:
        return None, None, None
    flags = b[i + 7] >> 6
    pts = read_stamp(b, i + 9) if flags & 2 else None
    dts = read_stamp(b, i + 14) if flags == 3 else None
    return pts, dts, i + 9


def follow(last, value):
    """value (33 bits) as the followed value nearest last."""
    return last + (value - last + WRAP // 2) % WRAP - WRAP // 2


# ---- transport stream

class Packet:
    def __init__(self, data, at):
        p = data[at:at + 188]
        self.at = at
        self.pid = ((p[1] & 0x1f) << 8) | p[2]
        self.pusi = (p[1] >> 6) & 1
        self.afc = (p[3] >> 4) & 3
        self.cc = p[3] & 15
        self.pcr = None
        self.payload = 4
        if self.afc & 2:
            length = p[4]
            if length and p[5] & 0x10:
                self.pcr = read_stamp_pcr(p, 6)
            self.payload = 5 + length
        self.pts = self.dts = None
        if self.pusi and self.afc & 1:
            self.pts, self.dts, _ = pes_stamps(p, self.payload)
        self.pes = self.pusi and self.afc & 1 and p[self.payload:self.payload + 3] == b'\0\0\1'


def read_stamp_pcr(p, i):
    return (p[i] << 25) | (p[i + 1] << 17) | (p[i + 2] << 9) | (p[i + 3] << 1) | (p[i + 4] >> 7)


def ts_packets(data):
    if len(data) % 188 or any(data[i] != 0x47 for i in range(0, len(data), 188)):
        raise ValueError('not 188-byte transport packets')
    return [Packet(data, at) for at in range(0, len(data), 188)]


def ts_stamps(packets):
    """{key: [(offset, pts, dts)]}: the PES packets with a PTS per PID, the PCRs per PID."""
    out = {}
    for p in packets:
        if p.pts is not None:
            out.setdefault(f'{p.pid:04x}', []).append((p.at, p.pts, p.dts))
        if p.pcr is not None:
            out.setdefault(f'pcr {p.pid:04x}', []).append((p.at, p.pcr, None))
    return out


def pcr_pid(packets):
    pids = {p.pid for p in packets if p.pcr is not None}
    if len(pids) != 1:
        raise ValueError(f'PCRs on {len(pids)} PIDs, not one')
    return pids.pop()


# ---- program stream

def ps_stamps(data):
    """{key: [(offset, pts, dts)]}: the PES packets with a PTS per stream (a private stream 1
    substream by its own ID), the SCR of every pack."""
    out, i = {}, 0
    while i + 4 <= len(data):
        if data[i:i + 3] != b'\0\0\1':
            raise ValueError(f'no start code at offset {i}')
        code = data[i + 3]
        if code == 0xba:
            if data[i + 4] >> 6 != 1:
                raise ValueError(f'an MPEG-1 pack at {i}')
            b = data[i + 4:i + 10]
            scr = ((((b[0] >> 3) & 7) << 30) | ((b[0] & 3) << 28) | (b[1] << 20)
                   | ((b[2] >> 3) << 15) | ((b[2] & 3) << 13) | (b[3] << 5) | (b[4] >> 3))
            out.setdefault('scr', []).append((i, scr, None))
            i += 14 + (data[i + 13] & 7)
            continue
        if code == 0xb9:
            i += 4
            continue
        end = i + 6 + int.from_bytes(data[i + 4:i + 6], 'big')
        if code != 0xbb:
            pts, dts, _ = pes_stamps(data, i)
            if pts is not None:
                key = f'{code:02x}'
                if code == 0xbd:
                    key = f'{data[i + 9 + data[i + 8]]:02x}'
                out.setdefault(key, []).append((i, pts, dts))
        i = end
    return out


def stamps_of(path):
    data = open(path, 'rb').read()
    if data[:1] == b'\x47':
        return ts_stamps(ts_packets(data))
    return ps_stamps(data)


# ---- ffprobe's durations

def probed(path):
    """({key: (duration, frame)}, the file's duration, the longest frame) in seconds: from the
    first stamp to the end of the last packet, by ffprobe's packets (its parsers' frames:
    its own stream durations take the last AAC PES packet of a transport stream for one
    frame where it holds several)."""
    d = json.loads(subprocess.run(
        ['ffprobe', '-v', 'error', '-of', 'json', '-show_entries',
         'packet=stream_index,pts,duration:format=format_name:stream=index,id,codec_type,'
         'codec_name,r_frame_rate,sample_rate', path],
        check=True, capture_output=True, text=True).stdout)
    ts = d['format']['format_name'] == 'mpegts'
    spans = {}
    for p in d['packets']:
        if 'pts' in p:
            lo, hi = spans.get(p['stream_index'], (p['pts'], p['pts']))
            spans[p['stream_index']] = (min(lo, p['pts']), max(hi, p['pts'] + p.get('duration', 0)))
    streams = {}
    for s in d['streams']:
        i = int(s['id'], 16)
        key = f'{i:04x}' if ts else f'{i & 0xff:02x}'
        if s['codec_type'] == 'video':
            num, den = map(int, s['r_frame_rate'].split('/'))
            frame = den / num
        else:
            frame = FRAME_SAMPLES[s['codec_name']] / int(s['sample_rate'])
        lo, hi = spans[s['index']]
        streams[key] = ((hi - lo) / SECOND, frame)
    whole = (max(hi for _, hi in spans.values()) - min(lo for lo, _ in spans.values())) / SECOND
    longest = max(frame for _, frame in streams.values())
    return streams, whole, longest


def summed_durations(paths, stretches):
    """The durations of the files by ffprobe's packets, summed, each allowed a frame per
    stretch."""
    out = {}
    for path in paths:
        streams, total, longest = probed(path)
        for key, (duration, frame) in streams.items():
            d, tol = out.get(key, (0, 0))
            out[key] = (d + duration, tol + frame * stretches)
        d, tol = out.get('input', (0, 0))
        out['input'] = (d + total, tol + longest * stretches)
    return out


# ---- the fixtures

def counters(seg1, seg2, out, step):
    a, b = open(seg1, 'rb').read(), bytearray(open(seg2, 'rb').read())
    last = {}
    for p in ts_packets(a):
        last[p.pid] = p.cc
    es = {p.pid for p in ts_packets(b) if p.pes}
    delta = {}
    for p in ts_packets(b):
        if p.pid in es:
            delta.setdefault(p.pid, (last[p.pid] + int(step) - p.cc) % 16)
            b[p.at + 3] = (b[p.at + 3] & 0xf0) | ((p.cc + delta[p.pid]) & 15)
    open(out, 'wb').write(b)


def join(expect, *parts):
    points, base, previous = {}, 0, None
    for path in parts:
        stamps = stamps_of(path)
        cause = 'back' if 'scr' in stamps else 'join'
        if previous is not None:
            for key, mine in stamps.items():
                before, first = previous[key][-1], mine[0]
                step = follow(before[1], first[1]) - before[1]
                if cause == 'back' and step >= 0:
                    raise ValueError(f'{path}: {key} does not go back at the join')
                if cause == 'join' and abs(step) <= SECOND:
                    raise ValueError(f'{path}: {key} steps {step} ticks at the join, not more than a second')
                points.setdefault(key, []).append([base + first[0], cause])
        previous, base = stamps, base + len(open(path, 'rb').read())
    json.dump({'points': points, 'durations': summed_durations(parts, 1)}, open(expect, 'w'))


def shift(src, out, expect, seconds):
    data = bytearray(open(src, 'rb').read())
    packets = ts_packets(data)
    clock = pcr_pid(packets)
    half = len(packets) // 2
    chosen = next(p for p in packets[half:] if p.pid == clock and p.pcr is not None and p.pes)
    by = round(float(seconds) * SECOND)
    points = {}
    for p in packets:
        if p.at < chosen.at:
            continue
        if p.pcr is not None:
            q = p.at + 6
            base = (p.pcr + by) % WRAP
            low = data[q + 4] & 0x7f
            data[q:q + 5] = bytes([base >> 25 & 0xff, base >> 17 & 0xff, base >> 9 & 0xff,
                                   base >> 1 & 0xff, (base & 1) << 7 | low])
            points.setdefault(f'pcr {p.pid:04x}', [[p.at, 'discontinuity']])
        if p.pts is not None:
            i = p.at + p.payload
            pts, dts, field = pes_stamps(data, i)
            write_stamp(data, field, pts + by)
            if dts is not None:
                write_stamp(data, field + 5, dts + by)
            points.setdefault(f'{p.pid:04x}', [[p.at, 'discontinuity']])
    data[chosen.at + 5] |= 0x80
    open(out, 'wb').write(data)
    # The time runs on over the shift: the recording's own durations, a frame off per stretch.
    json.dump({'points': points, 'durations': summed_durations([src], 2)}, open(expect, 'w'))


def cut(src, out, expect, start, seconds, mode):
    data = open(src, 'rb').read()
    packets = ts_packets(data)
    clock = pcr_pid(packets)
    es = sorted({p.pid for p in packets if p.pes})
    # Each packet of an elementary PID with the decoding time of the PES packet it is in.
    time, current = {}, {}
    for p in packets:
        if p.pid in es:
            if p.pes and p.pts is not None:
                current[p.pid] = p.dts if p.dts is not None else p.pts
            time[p.at] = current.get(p.pid)
    first = next(time[p.at] for p in packets if p.pid == clock and time.get(p.at) is not None)
    t0 = first + round(float(start) * SECOND)
    t1 = t0 + round(float(seconds) * SECOND)
    while True:
        gone = {p.at for p in packets if time.get(p.at) is not None and t0 <= time[p.at] < t1}
        missing = {pid: sum(1 for p in packets if p.at in gone and p.pid == pid and p.afc & 1)
                   for pid in es}
        # A counter off by 0 (no loss seen) or by 15 (the same again, a duplicate) tells
        # nothing of the loss: the cut grows by a frame until every PID's tells.
        if mode == 'patch' or all(m % 16 not in (0, 15) for m in missing.values()):
            break
        t1 += SECOND // 25
    if any(m == 0 for m in missing.values()):
        raise ValueError('the cut takes nothing of a stream')
    kept, at = bytearray(), 0
    points, stderr, lost, first_gone, removed = {}, [], {}, {}, {}
    for p in packets:
        key = f'{p.pid:04x}'
        if p.at in gone:
            first_gone.setdefault(key, time[p.at])
            continue
        packet = bytearray(data[p.at:p.at + 188])
        if key in first_gone:  # after the cut on its PID
            if mode == 'patch':
                packet[3] = (packet[3] & 0xf0) | ((p.cc - missing[p.pid]) & 15)
            elif p.afc & 1 and key not in lost:
                n = missing[p.pid] % 16
                lost[key] = n
                stderr.append((at, f'PID {key}: {n} packet{"" if n == 1 else "s"} lost before byte {at}'))
            if p.pts is not None and key not in points:
                points[key] = [[at, 'gap']]
                removed[key] = time[p.at] - first_gone[key]
            if p.pcr is not None and f'pcr {key}' not in points:
                points[f'pcr {key}'] = [[at, 'gap']]
        kept += packet
        at += 188
    open(out, 'wb').write(kept)
    durations = summed_durations([src], 2)
    for key, ticks in removed.items():
        d, tol = durations[key]
        durations[key] = (d - ticks / SECOND, tol)
    del durations['input']
    json.dump({'points': points, 'lost': lost, 'durations': durations,
               'stderr': [line for _, line in sorted(stderr)]}, open(expect, 'w'))


def wrap(path, expect):
    for key, stamps in stamps_of(path).items():
        decode = [dts if dts is not None else pts for _, pts, dts in stamps]
        down = [i for i in range(1, len(decode)) if decode[i] < decode[i - 1] - WRAP // 2]
        if len(down) != 1:
            raise ValueError(f'{key}: its stamps cross 2^33 {len(down)} times, not once')
        if WRAP - decode[0] < SECOND // 2 or decode[-1] < SECOND // 2:
            raise ValueError(f'{key}: the wrap is not in the middle: {decode[0]}, {decode[-1]}')
    json.dump({'points': {}, 'durations': summed_durations([path], 1)}, open(expect, 'w'))


def model(path, expect):
    points = {}
    for key, stamps in stamps_of(path).items():
        # Video (e0-ef, or a transport stream's) without a DTS may show its PTS reordered.
        video = key[0] == 'e' and len(key) == 2
        last = None
        for offset, pts, dts in stamps:
            judged = dts if dts is not None else pts
            if last is None:
                last = judged
                continue
            step = follow(last, judged) - last
            limit = -SECOND if video and dts is None else 0
            if step < limit:
                points.setdefault(key, []).append([offset, 'back'])
            elif step > SECOND:
                if step < SECOND * 3 // 2:
                    raise ValueError(f'{key} at {offset}: a step of {step} ticks, which the frames before it decide')
                points.setdefault(key, []).append([offset, 'gap'])
            last = follow(last, judged)
    json.dump({'points': points}, open(expect, 'w'))


# ---- the check

def expected_jumps(stamps, points):
    out = {}
    for key, where in points.items():
        at = {s[0]: i for i, s in enumerate(stamps[key])}
        out[key] = [{'offset': offset, 'pts_before': stamps[key][at[offset] - 1][1],
                     'pts_after': stamps[key][at[offset]][1], 'cause': cause}
                    for offset, cause in where]
    return out


def seconds_text(ticks):
    return f'{ticks // SECOND}.{ticks % SECOND // 90:03d}'


def text_lines(key, jumps):
    what = 'pcr' if key.startswith('pcr') else 'scr' if key == 'scr' else 'pts'
    lines = [f'    jump at byte {j["offset"]}: {what} {seconds_text(j["pts_before"])} -> '
             f'{seconds_text(j["pts_after"])}, {j["cause"]}' for j in jumps[:5]]
    if len(jumps) > 5:
        more = len(jumps) - 5
        lines.append(f'    ... and {more} more jump{"" if more == 1 else "s"}')
    if key.startswith('pcr') or key == 'scr':
        head = f'  pcr on PID {key[4:]}' if key.startswith('pcr') else '  scr'
        n = len(jumps)
        lines.insert(0, f'{head}: {n} jump{"" if n == 1 else "s"}')
    return lines


def text_sections(path):
    """{key: [lines]}: the jump lines under each stream, and each clock's."""
    out, key = {}, None
    for line in open(path).read().splitlines():
        words = line.split()
        if line.startswith('  pcr on PID '):
            key = 'pcr ' + words[3].rstrip(':')
            out[key] = [line]
        elif line.startswith('  scr: '):
            key = 'scr'
            out[key] = [line]
        elif line.startswith('  ') and not line.startswith('   ') and words[0] != 'program':
            key = words[0]
            out[key] = []
        elif line.startswith('    ') and key is not None and (
                line.startswith('    jump at ') or line.startswith('    ... and ')):
            out[key].append(line)
        elif not line.startswith('    '):
            key = None
    return out


def check(listing_path, path, expect_path, text=None, err=None):
    listing = json.load(open(listing_path))
    expect = json.load(open(expect_path))
    stamps = stamps_of(path)
    want = expected_jumps(stamps, expect['points'])
    problems = []
    got = {s['id']: s['jumps'] for s in listing['streams']}
    for c in listing.get('pcr', []):
        got[f'pcr {c["pid"]:04x}'] = c['jumps']
    if listing.get('scr') is not None:
        got['scr'] = listing['scr']['jumps']
    for key in sorted(set(got) | set(stamps)):
        if key not in got:
            problems.append(f'{key}: not in the listing')
            continue
        if got[key] != want.get(key, []):
            problems.append(f'{key}: jumps {got[key]}, expected {want.get(key, [])}')
    lost = {s['id']: s['lost'] for s in listing['streams'] if 'lost' in s}
    for key, n in lost.items():
        if n != expect.get('lost', {}).get(key, 0):
            problems.append(f'{key}: lost {n}, expected {expect.get("lost", {}).get(key, 0)}')
    durations = {s['id']: s['duration'] for s in listing['streams']}
    durations['input'] = listing['duration']
    for key, (seconds, tolerance) in expect.get('durations', {}).items():
        d = durations.get(key)
        # The figures are rounded to the microsecond, ffprobe's once a part.
        if d is None or abs(d - seconds) > tolerance + 1e-4:
            problems.append(f'{key}: duration {d}, expected {seconds:.6f} within {tolerance:.6f}')
    if text not in (None, '-'):
        shown = text_sections(text)
        for key in sorted(set(got) | set(shown)):
            lines = text_lines(key, want.get(key, [])) if want.get(key) else []
            if shown.get(key, []) != lines:
                problems.append(f'{key}: the text listing says {shown.get(key, [])}, expected {lines}')
    if err is not None:
        said = open(err).read().splitlines()
        if said != expect.get('stderr', []):
            problems.append(f'error output {said}, expected {expect.get("stderr", [])}')
    print('\n'.join(problems))
    return 1 if problems else 0


def times(listing_path, one_path, n):
    """The listing of N copies of a file end to end against N times the listing of one: every
    stream's duration, the input's and the SCR's, to the microsecond each is rounded to."""
    many, one, n = json.load(open(listing_path)), json.load(open(one_path)), int(n)

    def durations(listing):
        out = {s['id']: s['duration'] for s in listing['streams'] if s['duration'] is not None}
        out['input'] = listing['duration']
        if listing.get('scr') is not None:
            out['scr'] = listing['scr']['duration']
        return out

    problems = []
    got, single = durations(many), durations(one)
    for key in sorted(set(got) | set(single)):
        if key not in got or key not in single or abs(got[key] - n * single[key]) > n * 1e-6:
            problems.append(f'{key}: duration {got.get(key)}, {n} times {single.get(key)} expected')
    print('\n'.join(problems))
    return 1 if problems else 0


def main():
    command, args = sys.argv[1], sys.argv[2:]
    commands = {'counters': counters, 'join': join, 'shift': shift, 'cut': cut, 'wrap': wrap,
                'model': model, 'check': check, 'times': times}
    sys.exit(commands[command](*args) or 0)


if __name__ == '__main__':
    main()
