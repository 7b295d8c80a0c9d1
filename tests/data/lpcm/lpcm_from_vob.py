#!/usr/bin/env python3
"""Prints the LPCM sample bytes of one DVD audio substream of an MPEG-2 program stream.

    lpcm_from_vob.py IN.vob [SUBSTREAM [FIRST_PACKETS]] > samples.bin

SUBSTREAM is 0xa0..0xa7 (default 0xa0). Each private stream 1 packet of that substream
holds, after its PES header:  substream id(8) | frame count(8) | first access unit(16) |
LPCM header(24) | samples...; only the samples are written, packet after packet. With
FIRST_PACKETS, only that many packets are taken. The LPCM header of the first packet goes to
standard error as six hex digits. Deliberately independent of kavotrin's own demultiplexer:
a test-only reader of the plain packs ffmpeg's VOB muxer writes.
"""
import sys


def packets(data):
    pos = 0
    while pos + 4 <= len(data):
        if data[pos:pos + 3] != b"\x00\x00\x01":
            raise SystemExit(f"no start code at {pos}")
        code = data[pos + 3]
        if code == 0xB9:  # end code
            return
        if code == 0xBA:  # MPEG-2 pack header: 14 bytes plus stuffing
            if data[pos + 4] >> 6 != 1:
                raise SystemExit(f"not an MPEG-2 pack at {pos}")
            pos += 14 + (data[pos + 13] & 7)
            continue
        length = int.from_bytes(data[pos + 4:pos + 6], "big")
        yield code, data[pos + 6:pos + 6 + length]
        pos += 6 + length


def main():
    data = open(sys.argv[1], "rb").read()
    want = int(sys.argv[2], 0) if len(sys.argv) > 2 else 0xA0
    limit = int(sys.argv[3]) if len(sys.argv) > 3 else None
    out = sys.stdout.buffer
    taken = 0
    for code, body in packets(data):
        if code != 0xBD or limit is not None and taken == limit:
            continue
        payload = body[3 + body[2]:]  # flags(16) | header data length(8) | header data
        if not payload or payload[0] != want:
            continue
        if taken == 0:
            sys.stderr.write("LPCM header: " + payload[4:7].hex() + "\n")
        out.write(payload[7:])
        taken += 1


main()
