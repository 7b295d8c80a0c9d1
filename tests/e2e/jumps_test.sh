#!/usr/bin/env bash
# Where time jumps: recordings joined end to end, a program stream repeated, a DVD title of two
# programs, a discontinuity_indicator, the 2^33 wrap, a cut. Each --list=json run is held
# against jumps_check.py's reading of the same file's packets (the offset, the stamps either
# side and the cause of every jump of every stream and clock, the lost packets), and the
# durations against ffprobe's.
#
# Debian packages (CI installs them): ffmpeg dvdauthor python3
#
# The streams (64x48 at 25 fps, three seconds, unless said):
#   join-mpeg2   cat of two ffmpeg -f mpegts recordings, MPEG-2 video (0100) and MP2 (0101)
#   join-h264    the same with H.264 and AAC
#   join-on      join-h264 with the second recording's elementary counters moved to go on
#                from the first's: only the tables starting again at 0 tell the join
#   join-same    join-h264 with the second recording's elementary counters starting at the
#                first's last: the counter says the same again, as a duplicate would
#   vob-2, vob-7 cat of two and of seven copies of an ffmpeg -f vob recording (e0, c0): the time
#                goes back at each copy
#   dvd          dvdauthor's title of two ffmpeg -target pal-dvd programs (720x576 MPEG-2 with
#                B pictures, so with DTS, and AC-3 on 80, two seconds each), VTS_01_1.VOB
#   shift        join-mpeg2's first recording with every PTS, DTS and PCR moved by 100 s from a
#                packet of the PCR PID half-way on, which gets the discontinuity_indicator
#   wrap-ts, wrap-vob
#                ffmpeg -output_ts_offset such that the stamps cross 2^33 1.5 s in
#   cut-keep, cut-patch
#                a six-second -f mpegts recording without the whole PES packets of three
#                seconds from 1.5 s in; keep: the counters as they were, so the loss is seen
#                and counted (modulo 16, as the counters tell it) and the step forward is a
#                gap, as the listing's rule has it for time that runs on more than a second
#                past what came before; patch: the counters after the cut moved back, no
#                loss seen, the same gap
#
# The references: the jumps from jumps_check.py's scan of the PES headers, packs and PCRs, at
# the places the fixtures were made to have them (for the DVD title: by the listing's rule
# over the stamps as they come); the durations from ffprobe's packets (from the first stamp to
# the end of the last packet, per stream and over all of a file), summed over the parts, a
# frame either way per stretch (a video whose frame rate the listing does not know, as H.264
# here, ends its stretches at their last picture's stamp); --all of a join against ffmpeg's
# stream copy of it. What the fixtures were
# made to have (the stamps go back at a copy, step more than a second at a join, cross 2^33
# once and in the middle) is checked as they are read, so that a muxer that changes its ways
# is noticed rather than tested past.
#
# Quirks of the tools met on the way (ffmpeg 5.1, dvdauthor 0.7.2):
#   - ffmpeg's mpegts muxer starts every recording at the same stamps (video 1.4 s on), its
#     vob muxer at 0.5 s, and every PID's counter at 0: a cat of two goes back in time, and
#     each elementary PID's counters meet as the first recording's last falls: a last 15 goes
#     on, a last 0 is the same again (join-mpeg2's video as ffmpeg 5.1 writes it); join-on and
#     join-same make the two sure.
#   - dvdauthor keeps each program's stamps as they were: the title's time goes back where
#     the second program starts. It needs the TV standard: VIDEO_FORMAT=PAL.
#   - ffmpeg's stream copy of the joined recordings is the two copies of the parts end to
#     end: it drops nothing at the join (checked).
# Usage: jumps_test.sh KAVOTRIN_BINARY
set -eEuo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND"' ERR
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
source "$here/lib.sh"
jc="$here/jumps_check.py"
use_tool "$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# files DIR: the names in DIR, on one line.
files() { (cd "$1" && ls | tr '\n' ' '); }
# jumps NAME FILE EXPECT [TEXT]: --list=json of FILE against EXPECT (jumps_check.py check),
# its error output included; with TEXT, --list's lines too.
jumps() {
  local name=$1 file=$2 expect=$3 text=- out
  run "$name" --list=json "$file"
  is "$name --list=json: status" "$status" 0
  if [ -n "${4:-}" ]; then
    run "$name-text" --list "$file"
    is "$name --list: status" "$status" 0
    text=$name-text.out
  fi
  out=$(python3 "$jc" check "$name.out" "$file" "$expect" "$text" "$name.err") && pass ||
    fail "$name:"$'\n'"$out"
}
video() { echo "testsrc=size=64x48:rate=25:duration=${1:-3}"; }
tone() { echo "sine=frequency=$1:duration=${2:-3}"; }
mpeg2=(-c:v mpeg2video -c:a mp2)
h264=(-pix_fmt yuv420p -c:v libx264 -preset veryfast -c:a aac)

# --- two recordings joined ---------------------------------------------------------------------
# ffmpeg writes the tables and the streams of each recording from counter 0.
echo "join: cat of two ffmpeg -f mpegts recordings"
# recordings NAME ARGS...: NAME-1.ts and NAME-2.ts, ffmpeg -f mpegts with ARGS, other tones.
recordings() {
  local name=$1
  shift
  ff -f lavfi -i "$(video)" -f lavfi -i "$(tone 440)" "$@" -f mpegts "$name-1.ts"
  ff -f lavfi -i "$(video)" -f lavfi -i "$(tone 660)" "$@" -f mpegts "$name-2.ts"
}
recordings mpeg2 "${mpeg2[@]}"
recordings h264 "${h264[@]}"
# join NAME CODECS STEP VIDEO_FORMAT AUDIO_FORMAT [TEXT]: the two CODECS recordings joined, the
# second's elementary counters moved (STEP, see jumps_check.py counters) or not (-).
join() {
  local name=$1 codecs=$2 step=$3 vf=$4 af=$5 second=$2-2.ts
  if [ "$step" != - ]; then
    python3 "$jc" counters "$codecs-1.ts" "$codecs-2.ts" "$name-2.ts" "$step"
    second=$name-2.ts
  fi
  cat "$codecs-1.ts" "$second" >"$name.ts"
  python3 "$jc" join "$name.expect" "$codecs-1.ts" "$second"
  jumps "$name" "$name.ts" "$name.expect" ${6:+text}
  # --all: ffmpeg's stream copy of the join, which is its copies of the parts end to end (its
  # muxers' complaint that the time goes back at the join is what the join is: -v fatal).
  ff -v fatal -i "$name.ts" -map 0:v -c copy -f "$vf" "ref-$name.v" -map 0:a -c copy -f "$af" "ref-$name.a"
  ff -i "$codecs-1.ts" -map 0:v -c copy -f "$vf" "ref-$name-1.v" -map 0:a -c copy -f "$af" "ref-$name-1.a"
  ff -i "$second" -map 0:v -c copy -f "$vf" "ref-$name-2.v" -map 0:a -c copy -f "$af" "ref-$name-2.a"
  cat "ref-$name-1.v" "ref-$name-2.v" | cmp -s - "ref-$name.v" && cat "ref-$name-1.a" "ref-$name-2.a" |
    cmp -s - "ref-$name.a" && pass || fail "$name: ffmpeg's copy of the join is not its copies of the parts"
  mkdir "all-$name"
  run "all-$name" -q --all="all-$name/o" "$name.ts"
  quietly "$name --all" "all-$name"
  local ve ae
  ve=$([ "$vf" = h264 ] && echo h264 || echo m2v)
  ae=$([ "$af" = adts ] && echo aac || echo mp2)
  is "$name --all: the files" "$(files "all-$name")" "o-0100.$ve o-0101.$ae "
  same "$name --all: video" "all-$name/o-0100.$ve" "ref-$name.v"
  same "$name --all: audio" "all-$name/o-0101.$ae" "ref-$name.a"
}
join join-mpeg2 mpeg2 - mpeg2video mp2
join join-h264 h264 - h264 adts text
join join-on h264 1 h264 adts
join join-same h264 0 h264 adts

# --- a program stream repeated ------------------------------------------------------------------
echo "vob: cat of copies of an ffmpeg -f vob recording"
ff -f lavfi -i "$(video)" -f lavfi -i "$(tone 440)" "${mpeg2[@]}" -f vob a.vob
run vob-1 --list=json a.vob
is "vob-1 --list=json: status" "$status" 0
for n in 2 7; do
  parts=()
  for _ in $(seq "$n"); do parts+=(a.vob); done
  cat "${parts[@]}" >"vob-$n.vob"
  python3 "$jc" join "vob-$n.expect" "${parts[@]}"
  # Seven copies: five jumps shown in the text, the sixth counted.
  if [ "$n" = 7 ]; then text=text; else text=; fi
  jumps "vob-$n" "vob-$n.vob" "vob-$n.expect" ${text:+"$text"}
  out=$(python3 "$jc" times "vob-$n.out" vob-1.out "$n") && pass || fail "vob-$n: durations:"$'\n'"$out"
done

# --- a DVD title of two programs --------------------------------------------------------------
echo "dvd: dvdauthor's title of two ffmpeg -target pal-dvd programs"
ff -f lavfi -i "testsrc=size=720x576:rate=25:duration=2" -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=2" \
  -target pal-dvd -b:v 1000k -b:a 128k dvd-a.mpg
ff -f lavfi -i "smptebars=size=720x576:rate=25:duration=2" -f lavfi -i "sine=frequency=660:sample_rate=48000:duration=2" \
  -target pal-dvd -b:v 1000k -b:a 128k dvd-b.mpg
VIDEO_FORMAT=PAL dvdauthor -o dvd -t dvd-a.mpg dvd-b.mpg >dvdauthor.log 2>&1 &&
  VIDEO_FORMAT=PAL dvdauthor -o dvd -T >>dvdauthor.log 2>&1 || { cat dvdauthor.log; fail "dvd: dvdauthor failed"; }
vob=dvd/VIDEO_TS/VTS_01_1.VOB
python3 "$jc" model "$vob" dvd.expect
# The fixture: its video, its audio and its SCR go back where the second program starts.
python3 -c '
import json, sys
p = json.load(open(sys.argv[1]))["points"]
sys.exit(0 if all(p.get(k) for k in ("e0", "80", "scr")) else 1)' dvd.expect &&
  pass || fail "dvd: the title's time does not go back in e0, 80 and the SCR: $(cat dvd.expect)"
jumps dvd "$vob" dvd.expect

# --- a discontinuity_indicator ------------------------------------------------------------------
echo "shift: every stamp 100 s on from a packet with the discontinuity_indicator"
python3 "$jc" shift mpeg2-1.ts shift.ts shift.expect 100
jumps shift shift.ts shift.expect

# --- the 2^33 wrap ------------------------------------------------------------------------------
echo "wrap: stamps that cross 2^33"
for format in mpegts vob; do
  ext=$([ "$format" = mpegts ] && echo ts || echo vob)
  ff -f lavfi -i "$(video)" -f lavfi -i "$(tone 440)" "${mpeg2[@]}" -f "$format" "plain.$ext"
  start=$(ffprobe -v error -show_entries format=start_time -of default=nw=1:nk=1 "plain.$ext")
  offset=$(python3 -c "import sys; print(f'{2 ** 33 / 90000 - float(sys.argv[1]) - 1.5:.6f}')" "$start")
  ff -f lavfi -i "$(video)" -f lavfi -i "$(tone 440)" "${mpeg2[@]}" -output_ts_offset "$offset" \
    -f "$format" "wrap-$ext.$ext"
  python3 "$jc" wrap "wrap-$ext.$ext" "wrap-$ext.expect"
  jumps "wrap-$ext" "wrap-$ext.$ext" "wrap-$ext.expect"
done

# --- a cut --------------------------------------------------------------------------------------
echo "cut: three seconds of PES packets taken out"
ff -f lavfi -i "$(video 6)" -f lavfi -i "$(tone 440 6)" "${mpeg2[@]}" -f mpegts long.ts
for mode in keep patch; do
  python3 "$jc" cut long.ts "cut-$mode.ts" "cut-$mode.expect" 1.5 3 "$mode"
  jumps "cut-$mode" "cut-$mode.ts" "cut-$mode.expect"
done

trap - ERR
finish
