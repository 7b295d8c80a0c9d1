#!/usr/bin/env bash
# What writing subtitles costs: --all on a VOB with 8 subpicture streams against --all on the
# same VOB with those packets turned into padding packets of the same size, in one run.
#
# Usage: bench/subtitles.sh [SIZE_MIB [ROUNDS]]     (defaults: 512 MiB, 5 rounds)
#   KAVOTRIN=path   the binary to time (default: build/kavotrin, built if missing)
#   BENCH_DIR=dir   where to put the streams and the outputs (default: a new temporary folder)
#
# The VOB: ffmpeg's DVD muxer (MPEG-2 video at 9 Mbit/s, AC-3), then spumux eight times, a
# subtitle every two seconds on each stream (a 600x120 image: units over several packets). The
# padded twin: every private stream 1 packet of substream 0x20-0x3f becomes a padding packet
# (stream 0xbe) of the same length, so that both inputs have the same size and the same
# packs. The two commands run in turn, round after round; the script prints min/median/max
# wall time, the median of the per-round ratios subtitles/padded, and peak resident memory.
# It checks first that both runs write the same video and audio files.
# Needs ffmpeg, spumux (dvdauthor), python3, /usr/bin/time.
set -euo pipefail
size_mib=${1:-512}
rounds=${2:-5}
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

subs=subs8.vob
padded=subs8-padded.vob
if [ ! -e "$subs.$size_mib" ]; then
  # 9 Mbit/s of video and 192 kbit/s of audio, plus headers: about 1.17 MB a second.
  seconds=$((size_mib * 1048576 / 1170000 + 1))
  echo "making a ${size_mib} MiB VOB (${seconds} s) with 8 subpicture streams ..." >&2
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=720x576:rate=25" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000" -t "$seconds" \
    -c:v mpeg2video -b:v 9M -minrate 9M -maxrate 9M -bufsize 1835k -c:a ac3 -b:a 192k \
    -f dvd base.vob
  ffmpeg -v error -y -f lavfi -i "color=c=white@0.0:size=600x120,format=rgba,drawbox=x=20:y=20:w=560:h=80:color=white@1.0:t=fill" \
    -frames:v 1 sub.png
  python3 - "$seconds" >subs.xml <<'EOF'
import sys
seconds = int(sys.argv[1])
print('<subpictures><stream>')
for t in range(1, seconds - 2, 2):
    print(f'<spu start="{t // 3600:02d}:{t // 60 % 60:02d}:{t % 60:02d}.00" '
          f'end="{(t + 1) // 3600:02d}:{(t + 1) // 60 % 60:02d}:{(t + 1) % 60:02d}.50" '
          'image="sub.png" xoffset="60" yoffset="420"/>')
print('</stream></subpictures>')
EOF
  cp base.vob s0.vob
  for n in 0 1 2 3 4 5 6 7; do
    spumux -m dvd -s "$n" subs.xml <"s$n.vob" >"s$((n + 1)).vob" 2>/dev/null
    rm -f "s$n.vob"
  done
  mv s8.vob "$subs"
  rm -f base.vob
  # Every subpicture packet of private stream 1 becomes padding of the same length.
  python3 - "$subs" "$padded" <<'EOF'
import sys
data = bytearray(open(sys.argv[1], 'rb').read())
i, n, turned = 0, len(data), 0
while i + 6 <= n:
    if data[i:i + 3] != b'\x00\x00\x01':
        i += 1
        continue
    code = data[i + 3]
    if code == 0xBA:
        i += 14 + (data[i + 13] & 7) if (data[i + 4] >> 6) == 1 else 12
        continue
    if code < 0xBB:
        i += 4
        continue
    length = data[i + 4] << 8 | data[i + 5]
    if code == 0xBD and (data[i + 6] & 0xC0) == 0x80:
        sub = i + 9 + data[i + 8]
        if sub < i + 6 + length and 0x20 <= data[sub] <= 0x3F:
            data[i + 3] = 0xBE
            data[i + 6:i + 6 + length] = b'\xff' * length
            turned += 1
    i += 6 + length
open(sys.argv[2], 'wb').write(data)
print(f'{turned} subpicture packets turned into padding', file=sys.stderr)
EOF
  touch "$subs.$size_mib"
fi
echo "inputs: $subs and $padded, $(stat -c %s "$subs") bytes each"

rm -rf out-s out-p
mkdir -p out-s out-p
"$bin" -q --all=out-s/x "$subs"
"$bin" -q --all=out-p/x "$padded"
for f in out-p/*; do cmp "$f" "out-s/${f#out-p/}" || { echo "FAIL: $f differs" >&2; exit 1; }; done
echo "written: $(ls out-s | wc -l) files from the subtitled VOB, $(ls out-p | wc -l) from the padded one"
cat "$subs" "$padded" >/dev/null  # warm the cache

declare -a ts tp ratios
for ((r = 0; r < rounds; r++)); do
  rm -rf out-s out-p
  mkdir -p out-s out-p
  a=$(date +%s.%N)
  "$bin" -q --all=out-s/x "$subs"
  b=$(date +%s.%N)
  "$bin" -q --all=out-p/x "$padded"
  c=$(date +%s.%N)
  ts+=("$(echo "$b - $a" | bc)")
  tp+=("$(echo "$c - $b" | bc)")
  ratios+=("$(echo "scale=4; ($b - $a) / ($c - $b)" | bc)")
done
echo "--all, 8 subtitle streams:  $(stats "${ts[@]}")"
echo "--all, padding instead:     $(stats "${tp[@]}")"
echo "median ratio subtitles/padded: $(median "${ratios[@]}")x (limit 1.1x)"
rm -rf out-s
mkdir out-s
peak=$(/usr/bin/time -v "$bin" -q --all=out-s/x "$subs" 2>&1 >/dev/null | awk -F: '/Maximum resident/ {print $2}')
echo "peak memory, --all with 8 subtitle streams: $((peak / 1024)).$(((peak % 1024) * 10 / 1024)) MiB (limit 8 MiB)"
