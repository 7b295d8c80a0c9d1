#!/usr/bin/env bash
# Builds the fuzz targets (clang, ASan + UBSan + libFuzzer) and runs each for SECONDS.
# Fails on any finding; a crashing input is left in build-fuzz/findings/.
#
# Usage: fuzz/run.sh [SECONDS [TARGET...]]     (default: 60 s each, fuzz_demux fuzz_options fuzz_es fuzz_psi fuzz_dvd)
# CI runs it for 60 s a target; for a long run:  fuzz/run.sh 1800
# The corpus grows in build-fuzz/corpus/TARGET and is kept between runs.
set -euo pipefail
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_demux fuzz_options fuzz_es fuzz_psi fuzz_dvd)
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVOTRIN_FUZZ=ON -DKAVOTRIN_TESTS=OFF >/dev/null
cmake --build "$build" >/dev/null

mkdir -p "$build/corpus/fuzz_demux" "$build/corpus/fuzz_options" "$build/corpus/fuzz_es" \
  "$build/corpus/fuzz_psi" "$build/corpus/fuzz_dvd" "$build/findings"
"$build/fuzz/make_corpus" "$build/corpus/fuzz_demux" "$root/samples/sample.mpg" \
  "$root/tests/data/small.mpg" "$root/tests/data/small2.mpg" "$root/tests/data/small3.vob" "$root/tests/data/small_sub.vob" "$root/tests/data/small.ts"
seed_options() {  # argument lists, NUL-separated
  printf '%s\0' "$@" >"$build/corpus/fuzz_options/seed-$(printf '%s' "$*" | md5sum | cut -c1-8)"
}
seed_options -qv2 in.mpg v.m1v a.mp2
seed_options -Q -V1 in v a
seed_options -v-3 -x - in
seed_options -v12q -v -v99999999999 in -q v a
seed_options --title 2 --angle=1 --all out disc
# fuzz_es: key bytes (stream id - 0xbc, substream, three LPCM bytes), then a real stream's start
seed_es() {  # KEY_HEX FILE
  { printf "$(printf '%s' "$1" | sed 's/../\\x&/g')"; head -c 2048 "$2"; } \
    >"$build/corpus/fuzz_es/seed-$(basename "$2")"
}
data=$root/tests/data/es
for f in "$data"/*.m1v "$data"/*.m2v; do seed_es 24ff000000 "$f"; done
for f in "$data"/*.mp2 "$data"/*.mp3; do seed_es 04ff000000 "$f"; done
seed_es 0180000000 "$data/surround44k.ac3"
seed_es 0180000000 "$data/stereo48k.eac3"
seed_es 0188000000 "$data/surround48k.dts"
for f in "$data"/*.h264 "$data"/*.hevc "$data"/*.m4v; do seed_es 24ff000000 "$f"; done
for f in "$data"/*.aac "$data"/*.latm; do seed_es 01ff000000 "$f"; done
printf '\x01\xa0\x0c\x01\x80\x00\x00' >"$build/corpus/fuzz_es/seed-lpcm"
# fuzz_psi: the three table packets of each ffmpeg stream, each as a unit start (0x80) of
# 184 payload bytes (0xb8), its payload after the 4-byte packet header
for f in "$root"/tests/data/ts/*.ts; do
  for i in 0 1 2; do
    printf '\x80\xb8'
    dd if="$f" bs=1 skip=$((i * 188 + 4)) count=184 status=none
  done >"$build/corpus/fuzz_psi/seed-$(basename "$f")"
done
# and the program stream maps mpegpsmux wrote, as they are
for f in "$root"/tests/data/ps/*.psm; do cp "$f" "$build/corpus/fuzz_psi/seed-$(basename "$f")"; done
# fuzz_dvd: a navigation pack (the first sector of a DVD-muxed stream) after its 0xff
{ printf '\xff'; head -c 2048 "$root/tests/data/small_sub.vob"; printf '\x05'; } >"$build/corpus/fuzz_dvd/seed-nav"

status=0
for target in "${targets[@]}"; do
  echo "== $target, ${seconds} s"
  log=$build/findings/$target.log
  if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$build/fuzz/$target" "$build/corpus/$target" -max_total_time="$seconds" -max_len=8192 \
      -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$build/findings/$target-" >"$log" 2>&1; then
    grep -E 'stat::number_of_executed_units|stat::peak_rss_mb' "$log" || true
    echo "$target: no finding"
  else
    status=1
    tail -n 40 "$log"
    echo "$target: FINDING (input in $build/findings/)"
  fi
done
exit $status
