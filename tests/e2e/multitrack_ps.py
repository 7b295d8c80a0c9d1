#!/usr/bin/env python3
"""A plain reading of a program stream, written for the multi-track test, and the test's checks
of kavotrin's outputs against it and against ffprobe.

  walk FILE                        summary JSON: packs, end codes, streams in order of first
                                   appearance with packet and byte counts, first and last PTS
  info FILE NAME                   walk plus ffprobe's view of every stream (raw demuxer
                                   packets), into files named after NAME, and the payload of
                                   every stream (KEY: two hex digits, a stream_id or a private
                                   stream 1 substream id) without the substream header, into
                                   ref-NAME/KEY.payload; fails when the two readings disagree
  wav WAV PCM CHANNELS RATE BITS   checks a WAV file's header and that its samples are PCM
  list LISTING INFO                checks kavotrin's --list=json output against info

Every check prints one line per problem and exits 1 if there was any.
"""
import json
import subprocess
import sys

# Streams whose packets carry no PES header after an MPEG-2 pack.
NO_PES_HEADER = {0xbc, 0xbe, 0xbf, 0xf0, 0xf1, 0xf2, 0xf8, 0xff}


def substream_header_length(sub):
    """Bytes of private stream 1 payload in front of the elementary stream, id byte included."""
    if 0x20 <= sub <= 0x3f:
        return 1
    if 0x80 <= sub <= 0x8f:
        return 4
    if 0xa0 <= sub <= 0xa7:
        return 7
    return 1


def read_pts(b, i):
    return ((((b[i] >> 1) & 7) << 30) | (b[i + 1] << 22) | ((b[i + 2] >> 1) << 15)
            | (b[i + 3] << 7) | (b[i + 4] >> 1))


def walk(data):
    """Yields ('pack', offset, mpeg2), ('end', offset, None) and
    ('packet', offset, (stream_id, substream_id or None, payload, pts or None))."""
    i, mpeg2 = 0, False
    while i + 4 <= len(data):
        if data[i:i + 3] != b'\0\0\1':
            raise ValueError(f'no start code at offset {i}')
        code = data[i + 3]
        if code == 0xba:
            mpeg2 = data[i + 4] >> 6 == 1
            yield 'pack', i, mpeg2
            i += 14 + (data[i + 13] & 7) if mpeg2 else 12
            continue
        if code == 0xb9:
            yield 'end', i, None
            i += 4
            continue
        if code < 0xbb:
            raise ValueError(f'unexpected start code {code:02x} at offset {i}')
        end = i + 6 + int.from_bytes(data[i + 4:i + 6], 'big')
        if end > len(data):
            raise ValueError(f'packet at offset {i} runs past the end')
        if code == 0xbb:  # system header
            i = end
            continue
        j, pts, sub = i + 6, None, None
        if code in NO_PES_HEADER:
            pass
        elif mpeg2:
            if data[j + 1] & 0x80:
                pts = read_pts(data, j + 3)
            j += 3 + data[j + 2]
        else:
            while data[j] == 0xff:
                j += 1
            if data[j] >> 6 == 1:
                j += 2
            marker = data[j] >> 4
            if marker in (2, 3):
                pts = read_pts(data, j)
            j += 5 if marker == 2 else 10 if marker == 3 else 1
        if code == 0xbd and mpeg2 and j < end:
            sub = data[j]
        yield 'packet', i, (code, sub, data[j:end], pts)
        i = end
    if i != len(data):
        raise ValueError(f'{len(data) - i} bytes left over at the end')


def key_of(code, sub):
    return f'{code if sub is None else sub:02x}'


def summary(path):
    data = open(path, 'rb').read()
    out = {'size': len(data), 'packs': 0, 'end_codes': [], 'streams': {}}
    for kind, offset, info in walk(data):
        if kind == 'pack':
            out['packs'] += 1
            out.setdefault('format', 'mpeg2-ps' if info else 'mpeg1-system')
        elif kind == 'end':
            out['end_codes'].append(offset)
        else:
            code, sub, payload, pts = info
            s = out['streams'].setdefault(key_of(code, sub), {
                'packets': 0, 'payload_bytes': 0, 'es_bytes': 0, 'first_pts': None,
                'last_pts': None})
            s['packets'] += 1
            s['payload_bytes'] += len(payload)
            s['es_bytes'] += len(payload) - (0 if sub is None else substream_header_length(sub))
            if pts is not None:
                if s['first_pts'] is None:
                    s['first_pts'] = pts
                s['last_pts'] = pts
    return out


def ffprobe(path):
    """ffprobe's streams, and its packets straight from the demuxer: with +noparse no parser
    merges or splits them, so there is one packet per PES packet (checked against the walk)."""
    streams = json.loads(subprocess.run(
        ['ffprobe', '-v', 'error', '-show_entries',
         'stream=index,id,codec_name,codec_type,width,height,r_frame_rate,sample_rate,channels,'
         'bit_rate,bits_per_raw_sample,start_time', '-of', 'json', path],
        check=True, capture_output=True, text=True).stdout)['streams']
    packets = subprocess.run(
        ['ffprobe', '-v', 'error', '-fflags', '+nofillin+noparse', '-show_entries',
         'packet=stream_index,pts', '-of', 'csv=p=0', path],
        check=True, capture_output=True, text=True).stdout.split()
    by_index = {}
    for s in streams:
        s['key'] = f'{int(s["id"], 16) & 0xff:02x}'
        s['packets'], s['first_pts'], s['last_pts'] = 0, None, None
        by_index[s['index']] = s
    for line in packets:
        index, pts = line.split(',')[:2]
        s = by_index[int(index)]
        s['packets'] += 1
        if pts != 'N/A':
            if s['first_pts'] is None:
                s['first_pts'] = int(pts)
            s['last_pts'] = int(pts)
    return {s['key']: s for s in streams}


def extension(codec):
    return {'mpeg1video': 'm1v', 'mpeg2video': 'm2v', 'mp1': 'mp1', 'mp2': 'mp2', 'mp3': 'mp3',
            'ac3': 'ac3', 'eac3': 'eac3', 'dts': 'dts', 'pcm_dvd': 'wav',
            'dvd_subtitle': 'sub'}.get(codec, 'bin')


def info(path, name):
    """Writes NAME.info (the walk with ffprobe's view of each stream), NAME.tsv (a line per
    stream: key, extension, ffprobe's id, bits, channels, sample rate, packets), NAME.txt (a
    summary to print), NAME.end ("yes" when the input ends with an end code) and every stream's
    payload as ref-NAME/KEY.payload."""
    walked = summary(path)
    probed = ffprobe(path)
    problems = []
    for key, p in probed.items():
        w = walked['streams'].get(key)
        if w is None:
            problems.append(f'{path}: ffprobe shows stream {key}, the walk does not')
            continue
        if (w['packets'], w['first_pts'], w['last_pts']) != (p['packets'], p['first_pts'],
                                                              p['last_pts']):
            problems.append(f'{path} {key}: walk {w["packets"]} packets, PTS {w["first_pts"]}'
                            f'..{w["last_pts"]}; ffprobe {p["packets"]}, {p["first_pts"]}'
                            f'..{p["last_pts"]}')
        w['ffprobe'] = p
        w['ext'] = extension(p['codec_name'])
    json.dump(walked, open(f'{name}.info', 'w'), indent=1)
    ends = walked['end_codes'] and walked['end_codes'][-1] == walked['size'] - 4
    open(f'{name}.end', 'w').write('yes\n' if ends else 'no\n')
    lines = [f'{name}: {walked["format"]}, {walked["size"]} bytes, {walked["packs"]} packs, '
             f'end codes at {walked["end_codes"]}']
    with open(f'{name}.tsv', 'w') as tsv:
        for key, s in walked['streams'].items():
            p = s.get('ffprobe', {})
            fields = [p.get(f) for f in ('id', 'bits_per_raw_sample', 'channels', 'sample_rate')]
            tsv.write(' '.join(str(x) if x not in (None, 'N/A') else '-'
                               for x in [key, s.get('ext', '-')] + fields + [s['packets']]) + '\n')
            extra = ', '.join(f'{f}={p[f]}' for f in (
                'width', 'height', 'r_frame_rate', 'sample_rate', 'channels',
                'bits_per_raw_sample', 'bit_rate') if p.get(f) not in (None, 'N/A', '0/0'))
            lines.append(f'  {key}: {p.get("codec_name", "(not shown by ffprobe)")} -> '
                         f'.{s.get("ext", "-")}, {s["packets"]} packets, {s["es_bytes"]} bytes, '
                         f'PTS {s["first_pts"]}..{s["last_pts"]}' + (f', {extra}' if extra else ''))
    open(f'{name}.txt', 'w').write('\n'.join(lines) + '\n')
    data = open(path, 'rb').read()
    files = {}
    for kind, _, pes in walk(data):
        if kind == 'packet':
            key = key_of(pes[0], pes[1])
            if key not in files:
                files[key] = open(f'ref-{name}/{key}.payload', 'wb')
            skip = 0 if pes[1] is None else substream_header_length(pes[1])
            files[key].write(pes[2][skip:])
    for f in files.values():
        f.close()
    return problems


def chunks(data, start):
    i = start
    while i + 8 <= len(data):
        size = int.from_bytes(data[i + 4:i + 8], 'little')
        yield data[i:i + 4], data[i + 8:i + 8 + size], size
        i += 8 + size + (size & 1)


def wav(path, pcm, channels, rate, bits):
    channels, rate, bits = int(channels), int(rate), int(bits)
    data = open(path, 'rb').read()
    if data[:4] != b'RIFF' or data[8:12] != b'WAVE':
        return [f'{path}: not a RIFF WAVE file']
    problems = []
    if int.from_bytes(data[4:8], 'little') != len(data) - 8:
        problems.append(f'{path}: RIFF size {int.from_bytes(data[4:8], "little")}, '
                        f'file has {len(data) - 8} bytes after it')
    found = {name: (body, size) for name, body, size in chunks(data, 12)}
    if b'fmt ' not in found or b'data' not in found:
        return problems + [f'{path}: chunks {list(found)}, no fmt or data chunk']
    fmt = found[b'fmt '][0]
    tag, ch, sr, byte_rate, align, bps = (int.from_bytes(fmt[0:2], 'little'),
                                          int.from_bytes(fmt[2:4], 'little'),
                                          int.from_bytes(fmt[4:8], 'little'),
                                          int.from_bytes(fmt[8:12], 'little'),
                                          int.from_bytes(fmt[12:14], 'little'),
                                          int.from_bytes(fmt[14:16], 'little'))
    want_align = channels * bits // 8
    if (tag not in (1, 0xfffe) or (ch, sr, bps, align, byte_rate)
            != (channels, rate, bits, want_align, want_align * rate)):
        problems.append(f'{path}: fmt tag {tag:#x}, {ch} channels, {sr} Hz, {bps} bits, '
                        f'block {align}, {byte_rate} bytes/s; want {channels}, {rate}, {bits}')
    body, size = found[b'data']
    if size != len(body):
        problems.append(f'{path}: data chunk says {size} bytes, holds {len(body)}')
    reference = open(pcm, 'rb').read()
    if body != reference:
        where = next((i for i, (a, b) in enumerate(zip(body, reference)) if a != b),
                     min(len(body), len(reference)))
        problems.append(f'{path}: samples differ from ffmpeg\'s decoding at byte {where} '
                        f'({len(body)} bytes, ffmpeg {len(reference)})')
    return problems


def listing(path, info_path):
    text = open(path).read()
    try:
        got = json.loads(text)
    except json.JSONDecodeError as e:
        return [f'{path}: not JSON ({e}): {text[:200]!r}']
    want = json.load(open(info_path))
    problems = []
    for key in ('input', 'format', 'size', 'packs', 'end_codes', 'skipped_bytes',
                'truncated_packets', 'streams'):
        if key not in got:
            problems.append(f'no top-level "{key}"')
    for key, value in (('format', want['format']), ('size', want['size']),
                       ('packs', want['packs']), ('end_codes', want['end_codes']),
                       ('skipped_bytes', 0), ('truncated_packets', 0)):
        if key in got and got[key] != value:
            problems.append(f'"{key}" is {got[key]!r}, want {value!r}')
    streams = got.get('streams', [])
    ids = [s.get('id') for s in streams]
    if ids != list(want['streams']):
        problems.append(f'stream ids {ids}, want {list(want["streams"])} (first appearance)')
    kinds = {'video': 'video', 'audio': 'audio', 'subtitle': 'subtitle'}
    # start_ms counts from the first time stamp of the first video stream (0xe0-0xef) that
    # has one, else of the first stream that has one.
    timed = [(k, w['first_pts']) for k, w in want['streams'].items() if w['first_pts'] is not None]
    video = [t for t in timed if 0xe0 <= int(t[0], 16) <= 0xef]
    origin = (video or timed or [(None, None)])[0][1]
    for s in streams:
        key = s.get('id')
        w = want['streams'].get(key)
        if w is None:
            continue
        p = w.get('ffprobe')

        def differ(field, value):
            problems.append(f'{key}: "{field}" is {s.get(field)!r}, want {value!r}')

        for field in ('packets', 'first_pts', 'last_pts'):
            if s.get(field) != w[field]:
                differ(field, w[field])
        # bytes: the elementary stream's bytes, without the substream header. (Padding in an
        # MPEG-1 stream has header fields of its own reading, so its count is not compared.)
        if key != 'be' and s.get('bytes') != w['es_bytes']:
            differ('bytes', w['es_bytes'])
        want_ms = None if w['first_pts'] is None else (w['first_pts'] - origin) / 90
        got_ms = s.get('start_ms')
        if (want_ms is None) != (got_ms is None) or (
                want_ms is not None and abs(got_ms - want_ms) > 1):
            differ('start_ms', want_ms)
        if p is None:  # not shown by ffprobe: padding and the like
            if s.get('kind') not in ('padding', 'navigation', 'data'):
                differ('kind', 'padding, navigation or data')
            if key == 'be' and s.get('kind') != 'padding':
                differ('kind', 'padding')
            continue
        if key == 'bf':
            if s.get('kind') != 'navigation':
                differ('kind', 'navigation')
            if s.get('codec') not in (None, p['codec_name']):
                differ('codec', f'null or {p["codec_name"]}')
            continue
        kind = kinds.get(p['codec_type'], 'data')
        if s.get('kind') != kind:
            differ('kind', kind)
        if s.get('codec') != p['codec_name']:
            differ('codec', p['codec_name'])
        # ffprobe's bit_rate of these streams is their headers' figure: the listing's
        # max_bit_rate (its bit_rate is measured over the stream's duration).
        for field, probed in (('width', 'width'), ('height', 'height'),
                              ('sample_rate', 'sample_rate'), ('channels', 'channels'),
                              ('max_bit_rate', 'bit_rate')):
            if s.get(field) is not None and p.get(probed) not in (None, 'N/A') and \
                    int(s[field]) != int(p[probed]):
                differ(field, int(p[probed]))
        for field in ('width', 'height') if kind == 'video' else \
                ('sample_rate', 'channels') if kind == 'audio' else ():
            if s.get(field) is None:
                differ(field, p.get(field))
        if kind == 'video':
            # A string: "25" for a whole number of frames a second, else "30000/1001".
            num, den = (int(x) for x in p['r_frame_rate'].split('/'))
            want_rate = str(num) if den == 1 else f'{num}/{den}'
            if s.get('frame_rate') != want_rate:
                differ('frame_rate', want_rate)
    return problems


def main():
    cmd = sys.argv[1]
    if cmd == 'walk':
        json.dump(summary(sys.argv[2]), sys.stdout, indent=1)
        return 0
    problems = {'info': info, 'wav': wav, 'list': listing}[cmd](*sys.argv[2:])
    for line in problems:
        print(line)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
