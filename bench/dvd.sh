#!/usr/bin/env bash
# What reading a DVD title costs: --title=1 --all on a disc made by dvdauthor against
# `cat VTS_01_*.VOB > copy`, in one run, and the peak memory of the title's split.
#
# Usage: bench/dvd.sh [SIZE_MIB [ROUNDS]]     (defaults: 1024 MiB, 5 rounds)
#   KAVOTRIN=path   the binary to time (default: build/kavotrin, built if missing)
#   BENCH_DIR=dir   where to put the disc and the outputs (default: a new temporary folder)
#   DVD_VOB=file    a VOB from ffmpeg's DVD muxer to author, instead of making one
#
# The disc: ffmpeg's DVD muxer (MPEG-2 video at 9 Mbit/s, AC-3), chapters every minute,
# authored by dvdauthor into one title of one PGC, which splits its VOB files at 1 GiB. The
# two commands run in turn, round after round; the script prints min/median/max wall time,
# the median of the per-round ratios to `cat`, and peak resident memory.
# Needs ffmpeg, dvdauthor, /usr/bin/time, bc.
set -euo pipefail
size_mib=${1:-1024}
rounds=${2:-5}
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

if [ ! -e "disc.$size_mib" ]; then
  vob=${DVD_VOB:-}
  if [ -z "$vob" ]; then
    seconds=$((size_mib * 1048576 / 1170000 + 1))
    echo "making a ${size_mib} MiB VOB (${seconds} s) ..." >&2
    ffmpeg -v error -y -f lavfi -i "testsrc2=size=720x576:rate=25" \
      -f lavfi -i "sine=frequency=440:sample_rate=48000" -t "$seconds" \
      -c:v mpeg2video -b:v 9M -minrate 9M -maxrate 9M -bufsize 1835k -c:a ac3 -b:a 192k \
      -f dvd base.vob
    vob=base.vob
  fi
  chapters=0
  for ((m = 1; m < size_mib * 1048576 / 1170000 / 60; m++)); do chapters+=",$m:00"; done
  cat >disc.xml <<EOF
<dvdauthor dest="disc" jumppad="0">
  <vmgm><menus><video format="pal"/></menus></vmgm>
  <titleset><titles><audio lang="en"/><pgc><vob file="$vob" chapters="$chapters"/></pgc></titles></titleset>
</dvdauthor>
EOF
  rm -rf disc
  VIDEO_FORMAT=PAL dvdauthor -x disc.xml >/dev/null 2>&1
  rm -f base.vob
  touch "disc.$size_mib"
fi
vobs=(disc/VIDEO_TS/VTS_01_[1-9].VOB)
echo "disc: ${#vobs[@]} VOB files, $(cat "${vobs[@]}" | wc -c) bytes"
cat "${vobs[@]}" >/dev/null  # warm the cache

declare -a tk tc ratios
for ((r = 0; r < rounds; r++)); do
  rm -rf out copy
  mkdir out
  a=$(date +%s.%N)
  "$bin" -q --title=1 --all=out/x disc
  b=$(date +%s.%N)
  cat "${vobs[@]}" >copy
  c=$(date +%s.%N)
  tk+=("$(echo "$b - $a" | bc)")
  tc+=("$(echo "$c - $b" | bc)")
  ratios+=("$(echo "scale=4; ($b - $a) / ($c - $b)" | bc)")
done
echo "--title=1 --all:       $(stats "${tk[@]}")"
echo "cat VTS_01_*.VOB:      $(stats "${tc[@]}")"
echo "median ratio to cat:   $(median "${ratios[@]}")x (limit 1.25x)"
rm -rf out copy
mkdir out
peak=$(/usr/bin/time -v "$bin" -q --title=1 --all=out/x disc 2>&1 >/dev/null | awk -F: '/Maximum resident/ {print $2}')
echo "peak memory, --title=1 --all: $((peak / 1024)).$(((peak % 1024) * 10 / 1024)) MiB (limit 8 MiB)"
