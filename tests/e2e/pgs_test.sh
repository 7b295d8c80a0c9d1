#!/usr/bin/env bash
# PGS subtitles written by --all as .sup files, against ffmpeg's .sup writer.
#
# Debian packages (CI installs them): ffmpeg python3
#
# The fixture: a hand-made .sup (pgs_sup.py make: four display sets with PCS, WDS, PDS, an
# object in two ODS segments, END) muxed by ffmpeg with -copyts beside a 5 s MPEG-2 video,
# into m2ts (192-byte packets: video 1011, subtitles 1200), and the same packets without their
# time codes as a 188-byte transport stream (pgs_sup.py strip: ffmpeg's plain mpegts mode writes
# PGS as stream_type 0x06 without a descriptor, which no reader takes for PGS). -copyts keeps the subtitles 1 s after the video's first PTS,
# so that the shift to the video's zero is seen.
#
# The reference: ffmpeg -copyts -map 0:s -c copy -f sup of the muxed file, with the first
# PTS of the video taken off each header's PTS and DTS (pgs_sup.py shift); ours must be it
# byte for byte, and ffprobe must read as many packets from ours. A file cut inside a
# subtitle PES packet that takes two transport packets must give the segments before it and
# a warning that counts the one left out.
set -u
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND"' ERR
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
source "$here/lib.sh"
use_tool "$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
sup() { python3 "$here/pgs_sup.py" "$@"; }
packets() { ffprobe -v error -show_packets "$1" | grep -c '^\[PACKET\]'; }
first_video_pts() {
  ffprobe -v error -select_streams v:0 -show_entries packet=pts -of csv=p=0 "$1" | tr -d , |
    grep -E '^[0-9]+$' | sort -n | head -1
}

sup make hand.sup
is "the fixture's segments, as ffprobe reads them" "$(packets hand.sup)" 18

# check NAME FILE SUB_PID VIDEO_PID
check() {
  local name=$1 file=$2 spid=$3 vpid=$4 zero
  ff -copyts -i "$file" -map 0:s -c copy -f sup "$name-ffmpeg.sup"
  is "$name: ffmpeg's segments" "$(sup count "$name-ffmpeg.sup")" 18
  zero=$(first_video_pts "$file")
  sup shift "$name-ffmpeg.sup" "$zero" "$name-ref.sup"
  mkdir "$name-out"
  run "$name" --all="$name-out/" "$file"
  quietly "$name: --all" "$name"
  same "$name: the .sup" "$name-ref.sup" "$name-out/$name-$spid.sup"
  is "$name: ffprobe's packets of ours" "$(packets "$name-out/$name-$spid.sup")" \
    "$(packets "$name-ffmpeg.sup")"
  # The listing counts the display sets, their first and last times as the .sup has them.
  "$bin" --list=json "$file" >"$name.json"
  is "$name: the listing's display sets" "$(sup listed "$name.json" "$spid")" "$(sup sets "$name-ref.sup") 0"
  # The video goes out as it is, as before.
  ff -i "$file" -map 0:v -c copy -f mpeg2video "$name-ref.m2v"
  same "$name: the video" "$name-ref.m2v" "$name-out/$name-$vpid.m2v"
}

ff -copyts -f lavfi -i testsrc=size=320x240:rate=25:duration=5 -i hand.sup -map 0 -map 1 \
  -c:v mpeg2video -c:s copy -f mpegts -mpegts_m2ts_mode 1 m2ts.m2ts
sup strip m2ts.m2ts ts.ts
check m2ts m2ts.m2ts 1200 1011
check ts ts.ts 1200 1011

# Cut inside the subtitle PES packet that takes two transport packets (the third display
# set's first ODS): the segments of the packets before it, and a warning for it.
read -r at begun < <(sup cut m2ts.m2ts 1200)
head -c "$at" m2ts.m2ts >cut.m2ts
sup first $((begun - 1)) m2ts-ref.sup cut-ref.sup
mkdir cut-out
run cut --all=cut-out/ cut.m2ts
same "cut: the .sup" cut-ref.sup cut-out/cut-1200.sup
if grep -q "^Stream 1200: 1 PGS segments not whole in their packets are left out of cut-out/cut-1200.sup$" cut.err; then
  pass
else
  fail "cut: no warning of the segment left out: $(head -c 300 cut.err)"
fi

"$bin" --list=json cut.m2ts >cut.json 2>/dev/null || true
read -r _ _ _ left_out < <(sup listed cut.json 1200)
is "cut: the listing's segments left out" "$left_out" 1

trap - ERR
finish
