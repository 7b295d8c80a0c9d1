#!/usr/bin/env bash
# The cost of reading tables: a stream of nothing but PATs, each naming 253 new programs (up
# to 65535, then round again with the version flipping; CRCs right), against an ordinary
# recording 20 times its size. --list on both, the wall times and their ratio; a table's cost
# must grow with that table, not with all the tables met before.
# Usage: bench/tables.sh [KAVOTRIN_BINARY]   (default build/kavotrin)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(realpath "${1:-$root/build/kavotrin}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

python3 - pats.ts <<'PY'
import sys
def crc32(data):
    r = 0xFFFFFFFF
    for b in data:
        r ^= b << 24
        for _ in range(8):
            r = ((r << 1) ^ 0x04C11DB7) & 0xFFFFFFFF if r & 0x80000000 else (r << 1) & 0xFFFFFFFF
    return r
out = bytearray()
cc = 0
number = 1
version = 0
while len(out) < 2_500_000:
    body = bytearray([0x00, 0x01, 0xC1 | (version & 0x1F) << 1, 0, 0])
    for _ in range(253):
        body += bytes([number >> 8, number & 0xFF, 0xE0 | (0x20 + number % 8000) >> 8, (0x20 + number % 8000) & 0xFF])
        number = number % 65535 + 1
    section = bytearray([0x00, 0xB0 | (len(body) + 4) >> 8, (len(body) + 4) & 0xFF]) + body
    section += crc32(section).to_bytes(4, 'big')
    payload = bytes([0]) + section
    first = True
    while payload:
        piece, payload = payload[:184], payload[184:]
        piece += b'\xff' * (184 - len(piece))
        out += bytes([0x47, 0x40 if first else 0x00, 0x00, 0x10 | cc])
        out += piece
        cc = (cc + 1) & 0xF
        first = False
    version = (version + 1) & 0x1F
open(sys.argv[1], 'wb').write(out)
PY
ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine -t 40 \
  -c:v mpeg2video -b:v 10M -minrate 10M -maxrate 10M -bufsize 2M -c:a mp2 -f mpegts -y ordinary.ts
best() {  # the shortest of three wall times of "$@", in seconds
  local t best= TIMEFORMAT=%R
  for _ in 1 2 3; do
    t=$( { time "$@" >/dev/null 2>&1; } 2>&1 | tail -n 1)
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  echo "$best"
}
pats=$(best "$bin" --list pats.ts)
ordinary=$(best "$bin" --list ordinary.ts)
printf 'PATs only, %d bytes: %s s;  an ordinary recording, %d bytes: %s s;  ratio %s\n' \
  "$(stat -c %s pats.ts)" "$pats" "$(stat -c %s ordinary.ts)" "$ordinary" \
  "$(awk -v p="$pats" -v o="$ordinary" 'BEGIN { printf "%.2f", p / (o > 0 ? o : 0.001) }')"
