#!/usr/bin/env python3
"""The VobSub test's fixtures and its reading of VOBs, .sub and .idx files.

Usage:
  png OUT W H X Y BW BH flat|striped
        a transparent WxH RGBA image with a BWxBH box at X,Y: one colour, or three colours in
        short runs over the rows (a long run-length coding: a unit over several packets)
  shift IN OUT SECONDS [ID:TICKS ...]
        IN with every SCR, PTS and DTS moved, modulo 2^33, so that the stamps cross 2^33
        SECONDS after the first video PTS; the PTS of subpicture stream ID moved TICKS more
  where VOB ID UNIT K
        packet K of unit UNIT (both from 0) of subpicture stream ID, alone in its pack, as
        "PACK START END NEXT": its pack, its start and end, the next pack
  ref OUT [--cut BYTES | --drop POS END] VOB [VOB ...]
        the reference for subpicture stream ID (taken from OUT's name, e.g. x-20.json): its
        units in the VOBs (cat of them), from a scan of the packs held to ffprobe's packets:
        PTS as carried, time in ms from the first video PTS (a later VOB's times after the
        video durations of those before it, a frame either way), size, the payload of each
        PES packet. --cut: the input cut at BYTES: the units not whole before it are gone,
        those begun before it counted as left out; --drop: the bytes from POS to END taken
        out, the units with a packet there left out. Prints "UNITS MAX_PACKETS LEFT_OUT
        BACK": BACK the times a unit's PTS is below the one before (a wrap, a join).
  sub REF SUB IDX [ID_LINE]
        the .sub's packs (2048 bytes, an MPEG-2 pack header, PES packets filling the pack), its
        units against the reference (PTS, payloads packet by packet, each unit from the start
        of a pack); the .idx's lines, filepos and times; its id line ID_LINE (by default
        "id: --, index: N")
  probe REF FILE
        ffprobe's packets of FILE (.idx or .mkv): their number, sizes and times against REF
  listing REF LIST.json | text REF LIST.txt
        the stream's subtitles object, the line under the stream in the text listing
Problems are printed one a line; the status is 1 when there is one.
"""
import json
import re
import struct
import subprocess
import sys
from rgba_png import write_png

WRAP = 1 << 33
PACK = 2048


def fail(message):
    print(message)
    sys.exit(1)


# --- program stream reading ---------------------------------------------------------------------

def read_ts(b):
    """A PTS or DTS from its five bytes."""
    return (((b[0] >> 1) & 7) << 30) | (b[1] << 22) | ((b[2] >> 1) << 15) | (b[3] << 7) | (b[4] >> 1)


def write_ts(b, value):
    """Five PTS or DTS bytes with VALUE, the prefix and markers kept."""
    return bytes([(b[0] & 0xf1) | ((value >> 29) & 0x0e), (value >> 22) & 0xff,
                  ((value >> 14) & 0xfe) | 1, (value >> 7) & 0xff, ((value << 1) & 0xfe) | 1])


def structures(data, strict=False):
    """(start, code, end) of each pack header, PES packet and end code, in order. strict: the
    bytes must be nothing else (a .sub); otherwise stops where the input is cut."""
    pos = 0
    while pos + 4 <= len(data):
        if data[pos:pos + 3] != b'\0\0\1':
            if strict:
                raise ValueError(f'no start code at {pos}')
            pos += 1
            continue
        code = data[pos + 3]
        if code == 0xba:
            if data[pos + 4] >> 6 != 1:
                raise ValueError(f'an MPEG-1 pack header at {pos}')
            if pos + 14 > len(data):
                return
            end = pos + 14 + (data[pos + 13] & 7)
        elif code == 0xb9:
            end = pos + 4
        elif code >= 0xbb:
            if pos + 6 > len(data):
                return
            end = pos + 6 + struct.unpack('>H', data[pos + 4:pos + 6])[0]
        else:
            raise ValueError(f'start code {code:02x} at {pos}')
        if end > len(data):
            if strict:
                raise ValueError(f'a structure at {pos} runs past the end')
            return
        yield pos, code, end
        pos = end


def pes(data, start, end):
    """(pts or None, dts or None, payload start) of an MPEG-2 PES packet."""
    if data[start + 6] >> 6 != 2:
        raise ValueError(f'not an MPEG-2 PES header at {start}')
    flags = data[start + 7]
    pts = read_ts(data[start + 9:start + 14]) if flags & 0x80 else None
    dts = read_ts(data[start + 14:start + 19]) if flags & 0xc0 == 0xc0 else None
    return pts, dts, start + 9 + data[start + 8]


def subpicture_packets(data, sid):
    """(pack, start, end, pts, payload after the substream byte) of each packet of substream
    SID of private stream 1."""
    pack = None
    out = []
    for start, code, end in structures(data):
        if code == 0xba:
            pack = start
        elif code == 0xbd:
            pts, _, at = pes(data, start, end)
            if at < end and data[at] == sid:
                out.append((pack, start, end, pts, data[at + 1:end]))
    return out


def ffprobe(*args):
    return subprocess.run(['ffprobe', '-v', 'error', *args], check=True, capture_output=True,
                          text=True).stdout


def probe_packets(path, select):
    """(pts or None, size, pos, duration or None) of ffprobe's packets of stream SELECT."""
    out = []
    for p in json.loads(ffprobe('-select_streams', select, '-show_entries',
                                'packet=pts,size,pos,duration', '-of', 'json', path))['packets']:
        out.append((int(p['pts']) if 'pts' in p else None, int(p['size']),
                    int(p['pos']) if 'pos' in p else None,
                    int(p['duration']) if 'duration' in p else None))
    return out


# --- fixtures -----------------------------------------------------------------------------------

def png(out, w, h, x0, y0, bw, bh, kind):
    w, h, x0, y0, bw, bh = map(int, (w, h, x0, y0, bw, bh))
    colours = [b'\0\0\0\0', b'\xff\xff\xff\xff', b'\0\0\0\xff', b'\xff\0\0\xff']

    def px(x, y):
        if not (x0 <= x < x0 + bw and y0 <= y < y0 + bh):
            return colours[0]
        return colours[1] if kind == 'flat' else colours[1 + ((x // 8 + y // 2) * 7 // 5) % 3]

    write_png(out, w, h, px)


def first_video_pts(path):
    for pts, _, _, _ in probe_packets(path, 'v:0'):
        if pts is not None:
            return pts % WRAP
    raise ValueError(f'{path}: no video PTS')


def shift(src, dst, seconds, *extra):
    data = bytearray(open(src, 'rb').read())
    by = (WRAP - first_video_pts(src) - round(float(seconds) * 90000)) % WRAP
    more = {int(k, 16): int(v) for k, v in (e.split(':') for e in extra)}
    for start, code, end in structures(data):
        if code == 0xba:
            b = data[start + 4:start + 10]
            scr = (((b[0] >> 3) & 7) << 30) | ((b[0] & 3) << 28) | (b[1] << 20) | \
                  ((b[2] >> 3) << 15) | ((b[2] & 3) << 13) | (b[3] << 5) | (b[4] >> 3)
            scr = (scr + by) % WRAP
            data[start + 4] = (b[0] & 0xc4) | ((scr >> 27) & 0x38) | ((scr >> 28) & 3)
            data[start + 5] = (scr >> 20) & 0xff
            data[start + 6] = (b[2] & 0x04) | ((scr >> 12) & 0xf8) | ((scr >> 13) & 3)
            data[start + 7] = (scr >> 5) & 0xff
            data[start + 8] = (b[4] & 0x07) | ((scr << 3) & 0xf8)
        elif code == 0xbd or 0xc0 <= code <= 0xef:
            flags = data[start + 7]
            at = start + 9 + data[start + 8]
            add = by + (more.get(data[at], 0) if code == 0xbd and at < end else 0)
            if flags & 0x80:
                data[start + 9:start + 14] = write_ts(data[start + 9:start + 14],
                                                      (read_ts(data[start + 9:start + 14]) + add) % WRAP)
            if flags & 0xc0 == 0xc0:
                data[start + 14:start + 19] = write_ts(data[start + 14:start + 19],
                                                       (read_ts(data[start + 14:start + 19]) + by) % WRAP)
    open(dst, 'wb').write(data)


def units_of(packets):
    """The packets grouped into units: a packet with a PTS begins one."""
    units = []
    for p in packets:
        if p[3] is not None or not units:
            units.append([])
        units[-1].append(p)
    return units


def where(vob, sid, unit, k):
    data = open(vob, 'rb').read()
    pack, start, end, _, _ = units_of(subpicture_packets(data, int(sid, 16)))[int(unit)][int(k)]
    packs = [s for s, code, _ in structures(data) if code == 0xba]
    following = packs[packs.index(pack) + 1]
    # The pack must hold that packet alone (and padding), so that taking it out loses no other.
    inside = [(s, code) for s, code, _ in structures(data) if pack < s < following and code != 0xbe]
    if inside != [(start, 0xbd)]:
        fail(f'{vob}: the pack at {pack} holds {inside}')
    print(pack, start, end, following)


# --- the reference ------------------------------------------------------------------------------

def ref(out, *args):
    args = list(args)
    cut = drop = None
    if args[0] == '--cut':
        cut = int(args[1])
        args = args[2:]
    elif args[0] == '--drop':
        drop = (int(args[1]), int(args[2]))
        args = args[3:]
    sid = int(re.search(r'-([0-9a-f]{2})\.json$', out).group(1), 16)
    units = []
    left_out = 0
    offset_ms = 0
    width = height = None
    for n, vob in enumerate(args):
        data = open(vob, 'rb').read()
        zero = first_video_pts(vob)
        if width is None:
            v = json.loads(ffprobe('-select_streams', 'v:0', '-show_entries', 'stream=width,height',
                                   '-of', 'json', vob))['streams'][0]
            width, height = v['width'], v['height']
        scanned = units_of(subpicture_packets(data, sid))
        probed = probe_packets(vob, f'i:0x{sid:x}') if scanned else []
        # The scan against ffprobe: its dvdsub parser gives one packet per unit.
        got = [(u[0][3], sum(len(p[4]) for p in u), u[0][1]) for u in scanned]
        want = [(p[0] % WRAP if p[0] is not None else None, p[1], p[2]) for p in probed]
        if got != want:
            fail(f'{vob} {sid:02x}: the scan of the packs is {got}, ffprobe says {want}')
        for u in scanned:
            size = struct.unpack('>H', u[0][4][:2])[0]
            if size != sum(len(p[4]) for p in u):
                fail(f'{vob} {sid:02x}: a unit at {u[0][1]} says {size} bytes, has '
                     f'{sum(len(p[4]) for p in u)}')
            if cut is not None and u[-1][2] > cut:
                left_out += u[0][1] < cut
                continue
            if drop is not None and any(drop[0] <= p[0] < drop[1] for p in u):
                left_out += 1
                continue
            ticks = (u[0][3] - zero + WRAP // 2) % WRAP - WRAP // 2
            units.append({'pts': u[0][3], 'ms': offset_ms + (ticks + 45) // 90,
                          'tolerance': 40 if n else 0, 'size': size,
                          'payloads': [p[4].hex() for p in u]})
        # The next VOB's zero: this one's video from its first PTS to the end of its last frame.
        video = [p for p in probe_packets(vob, 'v:0') if p[0] is not None]
        end = max((p[0] - zero) % WRAP + (p[3] or 0) for p in video)
        offset_ms += (end + 45) // 90
    json.dump({'id': f'{sid:02x}', 'width': width, 'height': height, 'left_out': left_out,
               'units': units}, open(out, 'w'))
    back = sum(b['pts'] < a['pts'] for a, b in zip(units, units[1:]))
    print(len(units), max((len(u['payloads']) for u in units), default=0), left_out, back)


def close(got_ms, unit):
    return abs(got_ms - unit['ms']) <= unit['tolerance']


# --- our files ----------------------------------------------------------------------------------

def sub(ref_path, sub_path, idx_path, want_id=None):
    r = json.load(open(ref_path))
    sid = int(r['id'], 16)
    data = open(sub_path, 'rb').read()
    problems = []
    if len(data) % PACK:
        problems.append(f'{sub_path}: {len(data)} bytes, not a whole number of packs')
    # The packs, each a pack header and PES packets that fill it.
    packets = []  # (pack, first in it, pts, payload after the substream byte)
    try:
        items = list(structures(data, strict=True))
    except ValueError as e:
        items = []
        problems.append(f'{sub_path}: {e}')
    pack_end = 0
    for start, code, end in items:
        if start % PACK == 0:
            if start != pack_end:
                problems.append(f'{sub_path}: the pack before {start} ends at {pack_end}')
            if code != 0xba:
                problems.append(f'{sub_path}: the pack at {start} begins with {code:02x}')
            pack_end = start + PACK
        elif code == 0xba:
            problems.append(f'{sub_path}: a pack header at {start}, inside a pack')
        if end > pack_end:
            problems.append(f'{sub_path}: a structure at {start} runs past its pack')
        if code == 0xbd:
            pts, _, at = pes(data, start, end)
            if data[at] != sid:
                problems.append(f'{sub_path}: substream {data[at]:02x} at {start}')
            # (its pack, whether it is the pack's first PES packet, ...)
            first = not packets or packets[-1][0] != pack_end - PACK
            packets.append((pack_end - PACK, first, pts, data[at + 1:end]))
        elif code not in (0xba, 0xbb, 0xbe):
            problems.append(f'{sub_path}: a {code:02x} packet at {start}')
    if items and pack_end != len(data):
        problems.append(f'{sub_path}: the last pack ends at {pack_end} of {len(data)}')
    # The units, as a reader takes them: from a packet, as many bytes as the unit says it has.
    units = []
    i = 0
    while i < len(packets):
        pack, first, pts, payload = packets[i]
        size = struct.unpack('>H', payload[:2])[0] if len(payload) >= 2 else 0
        parts = [payload]
        i += 1
        while sum(map(len, parts)) < size and i < len(packets):
            parts.append(packets[i][3])
            i += 1
        units.append((pack, first, pts, parts))
    if len(units) != len(r['units']):
        problems.append(f'{sub_path}: {len(units)} units, the VOB has {len(r["units"])} whole')
    for n, ((pack, first, pts, parts), want) in enumerate(zip(units, r['units'])):
        if not first:
            problems.append(f'{sub_path}: unit {n} does not begin its pack at {pack}')
        if pts != want['pts']:
            problems.append(f'{sub_path}: unit {n}: PTS {pts}, the VOB carries {want["pts"]}')
        if b''.join(parts).hex() != ''.join(want['payloads']):
            problems.append(f'{sub_path}: unit {n}: its payload is not the VOB\'s')
        elif [p.hex() for p in parts] != want['payloads']:
            problems.append(f'{sub_path}: unit {n}: packets of {[len(p) for p in parts]} bytes, '
                            f'the VOB\'s of {[len(p) // 2 for p in want["payloads"]]}')
    # The index.
    lines = open(idx_path, encoding='ascii', errors='replace').read().splitlines()
    if not lines or lines[0] != '# VobSub index file, v7 (do not modify this line!)':
        problems.append(f'{idx_path}: first line {lines[:1]}')
    size = [l for l in lines if l.startswith('size:')]
    if size != [f'size: {r["width"]}x{r["height"]}']:
        problems.append(f'{idx_path}: {size}, the video is {r["width"]}x{r["height"]}')
    palette = [l for l in lines if l.startswith('palette:')]
    if len(palette) != 1 or not re.fullmatch(r'palette: [0-9a-fA-F]{6}(, [0-9a-fA-F]{6}){15}', palette[0]):
        problems.append(f'{idx_path}: palette {palette}')
    ids = [n for n, l in enumerate(lines) if l.startswith('id:')]
    want_id = want_id or f'id: --, index: {sid - 0x20}'
    if len(ids) != 1 or lines[ids[0]] != want_id:
        problems.append(f'{idx_path}: {[lines[n] for n in ids]}, expected {want_id!r}')
    stamps = []
    for n, l in enumerate(lines):
        if l.startswith('timestamp:'):
            m = re.fullmatch(r'timestamp: (\d\d):([0-5]\d):([0-5]\d):(\d\d\d), filepos: ([0-9a-fA-F]{9})', l)
            if not m:
                problems.append(f'{idx_path}: line {n + 1}: {l!r}')
                continue
            if ids and n < ids[0]:
                problems.append(f'{idx_path}: line {n + 1} before the id line')
            h, mi, s, ms, pos = m.groups()
            stamps.append(((int(h) * 60 + int(mi)) * 60000 + int(s) * 1000 + int(ms), int(pos, 16)))
    if len(stamps) != len(r['units']):
        problems.append(f'{idx_path}: {len(stamps)} timestamps, the VOB has {len(r["units"])} whole units')
    for n, ((ms, pos), want) in enumerate(zip(stamps, r['units'])):
        if not close(ms, want):
            problems.append(f'{idx_path}: unit {n} at {ms} ms, expected {want["ms"]} '
                            f'(±{want["tolerance"]})')
        if n < len(units) and pos != units[n][0]:
            problems.append(f'{idx_path}: unit {n} at filepos {pos}, its pack is at {units[n][0]}')
    return problems


def probe(ref_path, path):
    r = json.load(open(ref_path))
    got = probe_packets(path, 's:0')
    problems = []
    if len(got) != len(r['units']):
        problems.append(f'{path}: ffprobe reads {len(got)} packets, the VOB has {len(r["units"])} whole units')
    for n, (p, want) in enumerate(zip(got, r['units'])):
        if p[1] != want['size'] or p[0] is None or not close(p[0], want):
            problems.append(f'{path}: packet {n}: {p[1]} bytes at {p[0]} ms, expected {want["size"]} '
                            f'at {want["ms"]} ms (±{want["tolerance"]})')
    return problems


def expected_span(r):
    u = r['units']
    return (len(u), r['left_out'], u[0]['ms'] if u else None, u[-1]['ms'] if u else None,
            u[0]['tolerance'] if u else 0, u[-1]['tolerance'] if u else 0)


def listing(ref_path, list_path):
    r = json.load(open(ref_path))
    n, left, first, last, tf, tl = expected_span(r)
    streams = [s for s in json.load(open(list_path))['streams'] if s['id'] == r['id']]
    if len(streams) != 1:
        return [f'{list_path}: {len(streams)} streams {r["id"]}']
    got = streams[0].get('subtitles')
    if not isinstance(got, dict):
        return [f'{list_path}: stream {r["id"]}: subtitles {got!r}']

    def near(value, ms, tolerance):
        if ms is None:
            return value is None
        return isinstance(value, (int, float)) and abs(value * 1000 - ms) <= tolerance + 0.5

    if (got.get('units'), got.get('left_out')) != (n, left) or not near(got.get('first'), first, tf) \
            or not near(got.get('last'), last, tl):
        return [f'{list_path}: stream {r["id"]}: subtitles {got}, expected {n} units, {left} left '
                f'out, first {first} ms, last {last} ms']
    return []


def text(ref_path, list_path):
    r = json.load(open(ref_path))
    n, left, first, last, tf, tl = expected_span(r)
    lines = open(list_path).read().splitlines()
    at = [i for i, l in enumerate(lines) if l.startswith(f'  {r["id"]} ')]
    if len(at) != 1:
        return [f'{list_path}: {len(at)} lines of stream {r["id"]}']
    # The lines under the stream's (its jumps, its units) are indented by four.
    under = []
    for line in lines[at[0] + 1:]:
        if not line.startswith('    '):
            break
        under.append(line)
    told = [line for line in under if 'subpicture unit' in line]
    if len(told) != 1:
        return [f'{list_path}: under stream {r["id"]}: {told or under}']
    line = told[0]
    m = re.fullmatch(r'    (\d+) subpicture units?, first at (\d+\.\d{3}) s, last at (\d+\.\d{3}) s'
                     r'(?:, (\d+) damaged or cut short left out)?', line)
    if not m or int(m.group(1)) != n or (m.group(4) is None) != (left == 0) or \
            int(m.group(4) or 0) != left or (n != 1 and not line.startswith(f'    {n} subpicture units,')) or \
            abs(float(m.group(2)) * 1000 - first) > tf + 0.5 or \
            abs(float(m.group(3)) * 1000 - last) > tl + 0.5:
        return [f'{list_path}: under stream {r["id"]}: {line!r}; expected {n} units, first at '
                f'{first} ms, last at {last} ms, {left} left out']
    return []


def main():
    command, args = sys.argv[1], sys.argv[2:]
    simple = {'png': png, 'shift': shift, 'where': where, 'ref': ref}
    checks = {'sub': sub, 'probe': probe, 'listing': listing, 'text': text}
    if command in simple:
        try:
            simple[command](*args)
        except (ValueError, subprocess.CalledProcessError) as e:
            fail(f'{command}: {e}')
        return
    problems = checks[command](*args)
    for p in problems:
        print(p)
    sys.exit(1 if problems else 0)


if __name__ == '__main__':
    main()
