#!/usr/bin/env bash
# Makes the LPCM fixtures of wav_test.cpp with ffmpeg, the independent peer: ffmpeg encodes
# DVD LPCM into a VOB, we keep its first two 2048-byte packs, and ffmpeg decodes those packs
# to plain little-endian PCM. The test converts the same sample bytes and must give ffmpeg's
# bytes. Run from anywhere; needs ffmpeg and python3; writes beside this script:
#
#   s24_stereo.lpcm, s24_stereo.s24le  24 bits, 48 kHz, stereo: noise left, 1 kHz sine right
#   s16_6ch.lpcm, s16_6ch.s16le        16 bits, 48 kHz, 5.1: a different tone in each channel
#   matrix.txt                         the 24-bit stereo packs relabelled as every other
#                                      format (their LPCM header patched to 16/20/24 bits and
#                                      1..8 channels), as ffmpeg decodes them: one line
#                                      "bits channels bytes fnv1a64" each
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

ff -f lavfi -i "anoisesrc=r=48000:a=0.5:seed=7" -f lavfi -i "sine=f=1000:r=48000" \
  -filter_complex "[0][1]amerge=inputs=2" -t 0.2 -c:a pcm_dvd -sample_fmt s32 -f vob "$work/s24.vob"
ff -f lavfi -i "aevalsrc=sin(300*t*2*PI)|sin(500*t*2*PI)|sin(700*t*2*PI)|0.3*sin(50*t*2*PI)|sin(1100*t*2*PI)|sin(1300*t*2*PI):s=48000:c=5.1(side)" \
  -t 0.2 -c:a pcm_dvd -sample_fmt s16 -f vob "$work/s16.vob"

# The first two packs of each; every pack of ffmpeg's VOB muxer is 2048 bytes.
head -c 4096 "$work/s24.vob" > "$work/s24_2.vob"
head -c 4096 "$work/s16.vob" > "$work/s16_2.vob"

python3 "$here/lpcm_from_vob.py" "$work/s24_2.vob" > "$here/s24_stereo.lpcm"
ff -i "$work/s24_2.vob" -map 0:a -c:a pcm_s24le -f s24le "$here/s24_stereo.s24le"
python3 "$here/lpcm_from_vob.py" "$work/s16_2.vob" > "$here/s16_6ch.lpcm"
ff -i "$work/s16_2.vob" -map 0:a -c:a pcm_s16le -f s16le "$here/s16_6ch.s16le"

# Relabel the 24-bit stereo packs: quantization (top 2 bits) and channels - 1 (low 3 bits) of
# the second LPCM header byte, in every LPCM packet.
python3 - "$work/s24_2.vob" "$work" > "$here/matrix.txt" <<'PY'
import subprocess, sys
src, work = sys.argv[1], sys.argv[2]
data = open(src, "rb").read()

def relabel(bits, channels):
    d = bytearray(data)
    pos = 0
    while pos + 4 <= len(d) and d[pos + 3] != 0xB9:
        if d[pos + 3] == 0xBA:
            pos += 14 + (d[pos + 13] & 7)
            continue
        length = int.from_bytes(d[pos + 4:pos + 6], "big")
        if d[pos + 3] == 0xBD:
            at = pos + 9 + d[pos + 8] + 5  # substream id, frames, pointer(2), header byte 0
            d[at] = ((bits - 16) // 4) << 6 | (d[at] & 0x30) | (channels - 1)
        pos += 6 + length
    return bytes(d)

def fnv1a64(b):
    h = 0xCBF29CE484222325
    for x in b:
        h = ((h ^ x) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h

for bits in (16, 20, 24):
    for channels in range(1, 9):
        path = f"{work}/m.vob"
        open(path, "wb").write(relabel(bits, channels))
        codec, fmt = ("pcm_s16le", "s16le") if bits == 16 else ("pcm_s24le", "s24le")
        pcm = subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-i", path, "-map",
                              "0:a", "-c:a", codec, "-f", fmt, "-"],
                             check=True, capture_output=True).stdout
        print(bits, channels, len(pcm), f"{fnv1a64(pcm):016x}")
PY
ls -l "$here"
