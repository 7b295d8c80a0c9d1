#!/usr/bin/env bash
# Times kavotrin against a plain file copy and against ffmpeg's stream copy, in one run.
#
# Usage: bench/run.sh [SIZE_MIB [ROUNDS]]     (defaults: 1024 MiB, 5 rounds; 64 is quick)
#   KAVOTRIN=path   the binary to time (default: build/kavotrin, built if missing)
#   BENCH_DIR=dir   where to put the stream and the copies (default: a new temporary folder)
#
# It makes an MPEG-1 system stream with ffmpeg (a noisy test pattern at 20 Mbit/s MPEG-1
# video plus MP2 audio, 2048-byte packs, the end code appended), checks that kavotrin's two
# outputs equal ffmpeg's stream copy of the same file, warms the page cache, and then runs
# the commands in turn, round after round, so that drift on a shared machine hits them all
# alike. It prints min/median/max wall time, the median of the per-round ratios to
# `cat > copy`, and peak resident memory (from /usr/bin/time -v). It also times progress on a
# pseudo-terminal (script -qc) against -q, and the peak memory of --all writing 32 streams.
# Needs ffmpeg, cmp, /usr/bin/time and script.
set -euo pipefail
size_mib=${1:-1024}
rounds=${2:-5}
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

stream=big.mpg
if [ ! -e "$stream.$size_mib" ]; then
  # 20 Mbit/s of video and 192 kbit/s of audio, plus headers: about 2.55 MB a second.
  seconds=$(( size_mib * 1048576 / 2550000 + 1 ))
  echo "making a ${size_mib} MiB stream (${seconds} s of video) ..." >&2
  ffmpeg -v error -y \
    -f lavfi -i "testsrc2=size=720x576:rate=25,noise=alls=30:allf=t+u" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000" -t "$seconds" \
    -c:v mpeg1video -b:v 20M -minrate 20M -maxrate 20M -bufsize 4M \
    -c:a mp2 -b:a 192k -f mpeg -packetsize 2048 "$stream"
  printf '\x00\x00\x01\xb9' >>"$stream"
  touch "$stream.$size_mib"
fi
bytes=$(stat -c %s "$stream")

ffmpeg_copy=(ffmpeg -v error -y -i "$stream" -map 0:v -c copy -f mpeg1video f.m1v
             -map 0:a -c copy -f mp2 f.mp2)

echo "checking kavotrin's outputs against ffmpeg's stream copy ..." >&2
"${ffmpeg_copy[@]}"
"$bin" -q "$stream" k.m1v k.mp2
cmp k.m1v f.m1v
cmp k.mp2 f.mp2
"$bin" -q --all=all "$stream"
cmp all-e0.m1v f.m1v
cmp all-c0.mp2 f.mp2
rm -f k.m1v k.mp2 f.m1v f.mp2 all-*
cat "$stream" >/dev/null  # warm the page cache

names=("cat > copy" "cp" "dd bs=256K (user-space copy)" "kavotrin -q" "kavotrin, progress to file"
       "kavotrin -q --all" "kavotrin --list" "ffmpeg stream copy")
# Each command runs straight under /usr/bin/time, so that its peak RSS is its own.
timed=(/usr/bin/time -v -o rss.txt)
run_one() {
  case $1 in
    0) "${timed[@]}" sh -c 'exec cat "$1" > copy.mpg' sh "$stream" ;;
    1) "${timed[@]}" cp "$stream" copy.mpg ;;
    2) "${timed[@]}" dd if="$stream" of=copy.mpg bs=256K status=none ;;
    3) "${timed[@]}" "$bin" -q "$stream" k.m1v k.mp2 ;;
    4) "${timed[@]}" "$bin" "$stream" k.m1v k.mp2 >progress.txt ;;
    5) "${timed[@]}" "$bin" -q --all=all "$stream" ;;
    6) "${timed[@]}" "$bin" --list "$stream" >list.txt ;;
    7) "${timed[@]}" "${ffmpeg_copy[@]}" ;;
  esac
}

# rounds_of RUNNER TIMES NAME...: runs RUNNER 0..N-1 (the commands, cat first) in turn, round
# after round, so that drift on a shared machine hits them all alike; one line per run in
# TIMES: round, command, microseconds, peak RSS.
rounds_of() {
  local runner=$1 file=$2
  shift 2
  : >"$file"
  for ((round = 1; round <= rounds; round++)); do
    for ((i = 0; i < $#; i++)); do
      rm -f copy.mpg k.m1v k.mp2 f.m1v f.mp2 progress.txt all-*
      sync
      start=$(date +%s%N)
      "$runner" "$i"
      end=$(date +%s%N)
      rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' rss.txt)
      echo "$round $i $(( (end - start) / 1000 )) $rss" >>"$file"
    done
  done
}

# table TIMES NAME...: min, median and max wall seconds, the median of the per-round ratios to
# the first command (cat), and the peak RSS, a row per command.
table() {
  local file=$1
  shift
  printf '| %-28s | %7s | %7s | %7s | %13s | %13s |\n' command min median max "ratio to cat" "peak RSS KiB"
  printf '|%s|%s|%s|%s|%s|%s|\n' "------------------------------" "---------" "---------" "---------" "---------------" "---------------"
  local i=0
  for name in "$@"; do
    awk -v i="$i" -v name="$name" '
      { t[$1, $2] = $3; r[$1, $2] = $4; if ($1 > n) n = $1 }
      function median(a, k,   m, j, x, y) {
        for (j = 1; j <= k; j++) x[j] = a[j]
        for (j = 1; j <= k; j++) for (m = j + 1; m <= k; m++) if (x[m] < x[j]) { y = x[j]; x[j] = x[m]; x[m] = y }
        return k % 2 ? x[(k + 1) / 2] : (x[k / 2] + x[k / 2 + 1]) / 2
      }
      END {
        min = 1e18; max = 0; rss = 0
        for (k = 1; k <= n; k++) {
          s = t[k, i] / 1e6; w[k] = s; q[k] = t[k, i] / t[k, 0]
          if (s < min) min = s; if (s > max) max = s; if (r[k, i] > rss) rss = r[k, i]
        }
        printf "| %-28s | %7.3f | %7.3f | %7.3f | %13.2f | %13d |\n", name, min, median(w, n), max, median(q, n), rss
      }' "$file"
    i=$((i + 1))
  done
}

rounds_of run_one times.txt "${names[@]}"
printf '\n%s MiB stream (%s bytes), %s rounds, alternating; wall seconds\n\n' "$size_mib" "$bytes" "$rounds"
table times.txt "${names[@]}"

# The same streams in a transport stream (ffmpeg -f mpegts, a stream copy of the program
# stream above): the three-name call and --all against cat and ffmpeg's stream copy.
if [ ! -e "big.ts.$size_mib" ]; then
  ffmpeg -v error -y -i "$stream" -map 0 -c copy -f mpegts big.ts
  touch "big.ts.$size_mib"
fi
ts_copy=(ffmpeg -v error -y -i big.ts -map 0:v -c copy -f mpeg1video f.m1v -map 0:a -c copy -f mp2 f.mp2)
"${ts_copy[@]}"
"$bin" -q big.ts k.m1v k.mp2
cmp k.m1v f.m1v
cmp k.mp2 f.mp2
rm -f k.m1v k.mp2 f.m1v f.mp2
cat big.ts >/dev/null
ts_names=("cat > copy" "dd bs=256K (user-space copy)" "kavotrin -q" "kavotrin -q --all"
          "ffmpeg stream copy" "kavotrin --list")
ts_one() {
  case $1 in
    0) "${timed[@]}" sh -c 'exec cat big.ts > copy.mpg' ;;
    1) "${timed[@]}" dd if=big.ts of=copy.mpg bs=256K status=none ;;
    2) "${timed[@]}" "$bin" -q big.ts k.m1v k.mp2 ;;
    3) "${timed[@]}" "$bin" -q --all=all big.ts ;;
    4) "${timed[@]}" "${ts_copy[@]}" ;;
    5) "${timed[@]}" "$bin" --list big.ts >list.txt ;;
  esac
}
rounds_of ts_one ts_times.txt "${ts_names[@]}"
printf '\ntransport stream of %s bytes (ffmpeg -f mpegts, the same streams), %s rounds\n\n' \
  "$(stat -c %s big.ts)" "$rounds"
table ts_times.txt "${ts_names[@]}"
# How many times faster than ffmpeg's stream copy: the median of the per-round ratios.
for i in 2 3; do
  awk -v i="$i" -v name="${ts_names[$i]}" '
    { t[$1, $2] = $3; if ($1 > n) n = $1 }
    END {
      for (k = 1; k <= n; k++) q[k] = t[k, 4] / t[k, i]
      for (j = 1; j <= n; j++) for (m = j + 1; m <= n; m++) if (q[m] < q[j]) { y = q[j]; q[j] = q[m]; q[m] = y }
      printf "ffmpeg stream copy / %s: %.2f\n", name, n % 2 ? q[(n + 1) / 2] : (q[n / 2] + q[n / 2 + 1]) / 2
    }' ts_times.txt
done
rm -f copy.mpg k.m1v k.mp2 all-*

# Peak memory of --all with 32 streams written at once: a VOB with MPEG-2 video and 31 MP2
# tracks (c0-de), every one to its own file; then the same in a transport stream.
if [ ! -s many.vob ]; then
  inputs=(-f lavfi -i "testsrc2=size=352x288:rate=25")
  maps=(-map 0:v)
  for ((t = 1; t <= 31; t++)); do
    inputs+=(-f lavfi -i "sine=frequency=$((200 + 20 * t)):sample_rate=48000")
    maps+=(-map "$t:a")
  done
  ffmpeg -v error -y "${inputs[@]}" "${maps[@]}" -t 20 -c:v mpeg2video -b:v 4M -c:a mp2 \
    -b:a 128k -f vob many.vob
fi
rm -f many-*
/usr/bin/time -v -o rss.txt "$bin" -q --all=many many.vob || true
printf '\n--all on a VOB of %s bytes with %s streams: peak RSS %s KiB\n' "$(stat -c %s many.vob)" \
  "$(ls many-* | wc -l)" "$(awk -F': ' '/Maximum resident set size/ {print $2}' rss.txt)"
rm -f many-*
# The same 32 streams in a transport stream, where every payload byte is a copy.
[ -s many.ts ] || ffmpeg -v error -y -i many.vob -map 0 -c copy -f mpegts many.ts
/usr/bin/time -v -o rss.txt "$bin" -q --all=many many.ts || true
printf -- '--all on a transport stream of %s bytes with %s streams: peak RSS %s KiB\n' \
  "$(stat -c %s many.ts)" "$(ls many-* | wc -l)" \
  "$(awk -F': ' '/Maximum resident set size/ {print $2}' rss.txt)"
rm -f many-*

# Progress on a terminal: one unbuffered character per packet.
if command -v script >/dev/null; then
  tty_q=() tty_p=()
  for ((round = 1; round <= rounds; round++)); do
    start=$(date +%s%N); script -qc "'$bin' -q '$stream' k.m1v k.mp2" /dev/null >/dev/null; end=$(date +%s%N)
    tty_q+=($(( (end - start) / 1000 )))
    start=$(date +%s%N); script -qc "'$bin' '$stream' k.m1v k.mp2" /dev/null >/dev/null; end=$(date +%s%N)
    tty_p+=($(( (end - start) / 1000 )))
  done
  printf '%s\n' "${tty_q[@]}" | sort -n >q.txt
  printf '%s\n' "${tty_p[@]}" | sort -n >p.txt
  mq=$(awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}' q.txt)
  mp=$(awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}' p.txt)
  awk -v q="$mq" -v p="$mp" 'BEGIN {
    printf "\non a pseudo-terminal (script -qc), medians: -q %.3f s, with progress %.3f s, ratio %.2f\n", q / 1e6, p / 1e6, p / q }'
fi
