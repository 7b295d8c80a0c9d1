#!/usr/bin/env python3
"""The PGS test's fixtures and references.

  make OUT             a hand-made .sup file: four display sets of 320x240 subtitles, 1 s
                       apart from 1 s on; the first and third show an object whose ODS is split
                       in two segments (the third's, 64x120, long enough to take several
                       transport packets), the second and fourth clear the screen
  shift IN ZERO OUT    IN's segments with ZERO taken off every PTS and DTS, modulo 2^32
  first N IN OUT       the first N segments of IN
  cut TS PID           where to cut the transport stream TS: inside the second transport
                       packet of PID's first PES packet that takes more than one; prints the byte
                       offset and the number of PID's PES packets begun before it
  strip M2TS OUT       M2TS's 188-byte transport packets without their time codes
  count IN             the number of segments in IN
"""
import struct
import sys

W, H = 320, 240


def seg(kind, body):
    return bytes([kind]) + struct.pack('>H', len(body)) + body


def rle_lines(width, height):
    """Run-length coded lines, each one run of `width` pixels of a colour 1-4, then 00 00."""
    return b''.join(bytes([0x00, 0xC0 | width >> 8, width & 0xFF, 1 + y % 4, 0x00, 0x00])
                    for y in range(height))


def display_set(number, height):
    """A display set's segments; height 0: no object, the screen cleared."""
    out = []
    if height:
        pcs = struct.pack('>HHBHBBBB', W, H, 0x10, number, 0x80, 0, 0, 1)
        pcs += struct.pack('>HBBHH', 0, 0, 0, 40, 50)  # object 0 in window 0 at (40, 50)
    else:
        pcs = struct.pack('>HHBHBBBB', W, H, 0x10, number, 0x00, 0, 0, 0)
    out.append(seg(0x16, pcs))
    out.append(seg(0x17, struct.pack('>BBHHHH', 1, 0, 40, 50, 64, max(height, 16))))
    if height:
        palette = b''.join(bytes([i, 16 + i * 50, 128, 128, 255]) for i in range(1, 5))
        out.append(seg(0x14, bytes([0, 0]) + palette))
        rle = rle_lines(64, height)
        half = len(rle) // 2
        data_length = struct.pack('>I', len(rle) + 4)[1:]  # with the width and height
        out.append(seg(0x15, struct.pack('>HBB', 0, 0, 0x80) + data_length +
                       struct.pack('>HH', 64, height) + rle[:half]))  # first in sequence
        out.append(seg(0x15, struct.pack('>HBB', 0, 0, 0x40) + rle[half:]))  # last
    out.append(seg(0x80, b''))
    return out


def segments(data):
    """(pts, dts, segment) of each segment of a .sup file."""
    i, out = 0, []
    while i < len(data):
        if data[i:i + 2] != b'PG' or len(data) - i < 13:
            raise SystemExit('not a .sup file at byte %d' % i)
        pts, dts = struct.unpack('>II', data[i + 2:i + 10])
        n = 13 + struct.unpack('>H', data[i + 11:i + 13])[0]
        out.append((pts, dts, data[i + 10:i + n]))
        i += n
    return out


def write(path, segs):
    with open(path, 'wb') as f:
        for pts, dts, s in segs:
            f.write(b'PG' + struct.pack('>II', pts, dts) + s)


def cut(path, pid):
    data = open(path, 'rb').read()
    size = 192 if data[4] == 0x47 else 188
    sync = size - 188
    starts = 0
    for at in range(0, len(data) - size + 1, size):
        p = data[at + sync:at + size]
        if (p[1] & 0x1F) << 8 | p[2] != pid:
            continue
        if p[1] & 0x40:
            starts += 1
        elif starts:
            return at + size // 2, starts
    raise SystemExit('no PES packet of PID %04x takes two transport packets' % pid)


def main():
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == 'make':
        segs = []
        for n, height in enumerate([16, 0, 120, 0]):
            segs += [(90000 * (n + 1), 0, s) for s in display_set(n, height)]
        write(args[0], segs)
    elif cmd == 'shift':
        zero = int(args[1])
        write(args[2], [((p - zero) % 2**32, (d - zero) % 2**32, s)
                        for p, d, s in segments(open(args[0], 'rb').read())])
    elif cmd == 'first':
        write(args[2], segments(open(args[1], 'rb').read())[:int(args[0])])
    elif cmd == 'cut':
        print(*cut(args[0], int(args[1], 16)))
    elif cmd == 'strip':
        data = open(args[0], 'rb').read()
        with open(args[1], 'wb') as f:
            f.write(b''.join(data[at + 4:at + 192] for at in range(0, len(data) - 191, 192)))
    elif cmd == 'count':
        print(len(segments(open(args[0], 'rb').read())))
    elif cmd == 'sets':
        # Display sets (their composition segments), the first's and the last's PTS.
        pts = [p for p, _, s in segments(open(args[0], 'rb').read()) if s[0] == 0x16]
        print(len(pts), pts[0], pts[-1])
    elif cmd == 'listed':
        # A stream's subtitles in a JSON listing, the times in 90 kHz ticks, rounded.
        import json
        stream = [s for s in json.load(open(args[0]))['streams'] if s['id'] == args[1]][0]
        u = stream['subtitles']
        print(u['units'], round(u['first'] * 90000), round(u['last'] * 90000), u['left_out'])
    else:
        raise SystemExit(__doc__)


if __name__ == '__main__':
    main()
