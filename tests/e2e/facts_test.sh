#!/usr/bin/env bash
# The listing's stream facts, durations and bit rates against ffprobe's, on streams of many
# codecs and muxers; and the facts of inputs cut short at every length over their first
# packets, which must be the full input's or none.
#
# Debian packages (CI installs them): ffmpeg python3 gstreamer1.0-tools
#   gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
#   gstreamer1.0-plugins-ugly gstreamer1.0-libav
# (bad: mpegtsmux, mpegpsmux, h264parse; good: aacparse; ugly: x264enc; libav: avenc_aac)
#
# The streams (one second, 64x48 unless said; PS = program stream, TS = transport stream):
#   ts-h264-baseline   TS: H.264 Constrained Baseline 66x50 (cropped), AAC (ADTS) mono
#   ts-h264-main       TS: H.264 Main, AC-3 stereo
#   ts-h264-high       TS: H.264 High at 50 fps, E-AC-3 5.1(side)
#   ts-h264-high10     TS: H.264 High 10 (10-bit), MP2 stereo
#   ts-h264-high422    TS: H.264 High 4:2:2, MP3 44.1 kHz stereo
#   ts-h264-tff        TS: H.264 interlaced (+ildct+ilme: top field first), DTS stereo
#   ts-h264-bff        TS: H.264 interlaced (bff=1), AC-3 3.0(back)
#   ts-hevc            TS: HEVC Main 66x50 at 24 fps, AAC in LATM (-mpegts_flags latm)
#   ts-mpeg4-bf2       TS: MPEG-4 Advanced Simple with two B-frames at 30000/1001, AAC 44.1 kHz
#   ts-mpeg2-bff       TS: MPEG-2 16:9, interlaced bottom field first, MP2 mono
#   m2ts-h264          TS in 192-byte packets (-mpegts_m2ts_mode 1): H.264 High, AAC stereo
#   ts-h264-sar        TS: H.264 High 720x576 with SAR 64:45, MP2 mono
#   gst-ts             GStreamer's mpegtsmux: x264enc High, avenc_aac stereo 44.1 kHz
#   vob-mpeg2-43       PS (-f vob): MPEG-2 4:3, AC-3 5.1(side)
#   vob-mpeg2-pal169   PS (-f vob): MPEG-2 720x576 16:9 (SAR 64:45), 0.4 s, LPCM stereo
#   dvd-mpeg2-tff      PS (-f dvd): MPEG-2 interlaced top field first, AC-3 mono
#   mpeg1              MPEG-1 system stream (-f mpeg): MPEG-1 at 30000/1001, MP2 stereo
#   vob-h264-169       PS (-f vob): H.264 High, -aspect 16:9 (SAR 4:3), MP2 mono
#   vob-mpeg4          PS (-f vob): MPEG-4 Simple, MP2 stereo
#   vob-mpeg4-bf2      PS (-f vob): MPEG-4 Advanced Simple with two B-frames, AC-3 stereo
#   vob-hevc           PS (-f vob): HEVC Main, DTS stereo
#   gst-ps             GStreamer's mpegpsmux: x264enc, avenc_aac mono
# Each is first held to what it was made to have, as ffprobe reads it (a field order, a
# profile, a layout), so that a muxer or an encoder that changes its ways is noticed rather
# than tested past.
#
# The references: ffprobe's -show_streams for the facts (with -probesize and
# -analyzeduration large enough to read the whole input: without them ffprobe may give up on
# a fact), and its -show_packets for the durations (the sum of the packets' duration_time)
# and the bytes (the sum of their sizes). facts_compare.py does the comparing; the rules are
# in its text.
#
# The cut inputs: ts-h264-baseline (H.264 and AAC) at every packet boundary of its first 40
# transport packets and at two byte counts inside each, vob-mpeg2-43 (MPEG-2 and AC-3) at
# its first 10 pack boundaries and at every 7th byte inside its first video packet. The run
# must end with status 0 or 1 (the input ends inside a structure), never by a signal or a
# sanitizer's report.
#
# Quirks met on the way (ffmpeg 5.1, GStreamer 1.22):
#   - setsar=64:45 is a ratio of 64 with a limit of 45 (SAR 45:1): the ratio is 64/45.
#   - libx264 takes its field order from -x264opts bff=1, not from -top 0.
#   - ffprobe gives no field order for MPEG-1, MPEG-4 or HEVC, no profile or level for
#     MPEG-1, and its bit_rate is the header's figure only for the codecs whose frames state
#     one (AC-3, E-AC-3, DTS, MPEG audio, LPCM, MPEG-1 video).
#   - ffprobe guesses the frame rate of H.264 in ffmpeg's program streams from the time
#     stamps, which ffmpeg writes on few of its packets: at 720x576 it says 10/1 or 5/1 for
#     25 fps. The large H.264 picture is in a transport stream.
#   - -f dvd adds a navigation stream (bf) that ffprobe calls dvd_nav_packet: passed over.
# Usage: facts_test.sh KAVOTRIN_BINARY
set -eEuo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND"' ERR
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
source "$here/lib.sh"
compare="$here/facts_compare.py"
use_tool "$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# verdicts ARGS...: facts_compare.py ARGS, its lines into the counts; a helper that did not
# get through, or said nothing, is a failure.
verdicts() {
  local line rc=0
  python3 "$compare" "$@" >verdicts.out 2>verdicts.err || rc=$?
  while IFS= read -r line; do
    case $line in
      pass\ *) pass ;;
      fail\ *) fail "${line#fail }" ;;
      note\ *) echo "note: ${line#note }" ;;
      *) fail "facts_compare.py $1 $2: '$line'" ;;
    esac
  done <verdicts.out
  [ "$rc" = 0 ] && [ -s verdicts.out ] ||
    fail "facts_compare.py $1 $2: status $rc, $(tail -n 1 verdicts.err)"
}
# check NAME FILE MADE: ffprobe finds what FILE was made to have (MADE: KEY=VALUE pairs
# joined by ;), and the tool's --list=json of FILE holds to ffprobe's facts and packets.
check() {
  local name=$1 file=$2 made
  IFS=';' read -r -a made <<<"$3"
  ffprobe -v error -probesize 100M -analyzeduration 100M -of json -show_streams \
    -show_entries packet=stream_index,pts,duration_time,size "$file" >"$name.probe.json"
  verdicts made "$name" "$name.probe.json" "${made[@]}"
  run "$name" --list=json "$file"
  quietly "$name --list=json" "$name"
  verdicts probe "$name" "$name.probe.json" "$name.out"
}
# fixture NAME FILE MADE VIDEO_SOURCE AUDIO_SOURCE FFMPEG_ARGS...: ffmpeg makes FILE from the
# two lavfi sources with FFMPEG_ARGS; then check.
fixture() {
  local name=$1 file=$2 made=$3 video=$4 audio=$5
  shift 5
  echo "$name: $*"
  ff -f lavfi -i "$video" -f lavfi -i "$audio" "$@" "$file"
  check "$name" "$file" "$made"
}
have_encoder() { ffmpeg -hide_banner -encoders 2>/dev/null | grep " $1 " >/dev/null; }
have_gst() { gst-inspect-1.0 "$1" >/dev/null 2>&1; }

# picture [SIZE [RATE [SECONDS]]], tone [RATE [LAYOUT]]: the lavfi sources.
picture() { echo "testsrc=size=${1:-64x48}:rate=${2:-25}:duration=${3:-1}"; }
tone() { echo "sine=frequency=440:sample_rate=${1:-48000}:duration=1,aformat=channel_layouts=${2:-stereo}"; }
x264=(-c:v libx264 -preset veryfast -pix_fmt yuv420p)
x265=(-c:v libx265 -preset veryfast -pix_fmt yuv420p -x265-params log-level=error)

# --- transport streams -----------------------------------------------------------------------
fixture ts-h264-baseline ts-h264-baseline.ts "profile=Constrained Baseline;width=66;height=50;channel_layout=mono" \
  "$(picture 66x50)" "$(tone 48000 mono)" "${x264[@]}" -profile:v baseline -c:a aac -f mpegts
fixture ts-h264-main ts-h264-main.ts "profile=Main;codec_name=ac3;channel_layout=stereo" \
  "$(picture)" "$(tone)" "${x264[@]}" -profile:v main -c:a ac3 -f mpegts
fixture ts-h264-high ts-h264-high.ts "profile=High;r_frame_rate=50/1;channel_layout=5.1(side)" \
  "$(picture 64x48 50)" "$(tone 48000 '5.1(side)')" "${x264[@]}" -profile:v high -c:a eac3 -f mpegts
fixture ts-h264-high10 ts-h264-high10.ts "profile=High 10;bits_per_raw_sample=10;codec_name=mp2" \
  "$(picture)" "$(tone)" "${x264[@]}" -pix_fmt yuv420p10le -profile:v high10 -c:a mp2 -f mpegts
fixture ts-h264-high422 ts-h264-high422.ts "profile=High 4:2:2;codec_name=mp3;sample_rate=44100" \
  "$(picture)" "$(tone 44100)" "${x264[@]}" -pix_fmt yuv422p -profile:v high422 -c:a libmp3lame -f mpegts
fixture ts-h264-tff ts-h264-tff.ts "field_order=tt;codec_name=dts" \
  "$(picture)" "$(tone)" "${x264[@]}" -flags +ildct+ilme -strict -2 -c:a dca -f mpegts
fixture ts-h264-bff ts-h264-bff.ts "field_order=bb;channel_layout=3.0(back)" \
  "$(picture)" "$(tone 48000 '3.0(back)')" "${x264[@]}" -x264opts bff=1 -c:a ac3 -f mpegts
if have_encoder libx265; then
  fixture ts-hevc ts-hevc.ts "codec_name=hevc;width=66;r_frame_rate=24/1;codec_name=aac_latm" \
    "$(picture 66x50 24)" "$(tone)" "${x265[@]}" -c:a aac -f mpegts -mpegts_flags latm
else
  echo "ffmpeg has no libx265: the HEVC streams are left out"
fi
fixture ts-mpeg4-bf2 ts-mpeg4-bf2.ts "profile=Advanced Simple Profile;r_frame_rate=30000/1001;sample_rate=44100" \
  "$(picture 64x48 30000/1001)" "$(tone 44100)" -c:v mpeg4 -bf 2 -c:a aac -f mpegts
fixture ts-mpeg2-bff ts-mpeg2-bff.ts "display_aspect_ratio=16:9;field_order=bb;channel_layout=mono" \
  "$(picture)" "$(tone 48000 mono)" -c:v mpeg2video -aspect 16:9 -flags +ildct+ilme -top 0 -c:a mp2 -f mpegts
fixture m2ts-h264 m2ts-h264.m2ts "profile=High;codec_name=aac" \
  "$(picture)" "$(tone)" "${x264[@]}" -profile:v high -c:a aac -f mpegts -mpegts_m2ts_mode 1
fixture ts-h264-sar ts-h264-sar.ts "width=720;sample_aspect_ratio=64:45;display_aspect_ratio=16:9" \
  "$(picture 720x576)" "$(tone 48000 mono)" -vf setsar=64/45 "${x264[@]}" -c:a mp2 -f mpegts

gst_ok=
if have_gst mpegtsmux && have_gst mpegpsmux && have_gst x264enc && have_gst h264parse &&
  have_gst aacparse && have_gst avenc_aac; then
  gst_ok=1
else
  echo "mpegtsmux, mpegpsmux, x264enc, h264parse, aacparse or avenc_aac not found: the GStreamer streams are left out"
fi
# gst NAME FILE MADE MUXER VIDEO_CAPS AUDIO_CAPS: GStreamer's MUXER with x264enc and
# avenc_aac, one second of each; then check.
gst() {
  local name=$1 file=$2 made=$3 mux=$4 vcaps=$5 acaps=$6
  echo "$name: $mux with x264enc ($vcaps) and avenc_aac ($acaps)"
  gst-launch-1.0 -q videotestsrc num-buffers=25 \
    ! video/x-raw,format=I420,width=64,height=48,framerate=25/1 ! x264enc ! "$vcaps" ! h264parse \
    ! "$mux" name=m ! filesink location="$file" \
    audiotestsrc num-buffers=43 ! "$acaps" ! audioconvert ! avenc_aac ! aacparse ! m. \
    >"$name.gst.log" 2>&1 || { fail "$name: gst-launch-1.0 failed: $(head -c 300 "$name.gst.log")"; return; }
  check "$name" "$file" "$made"
}
if [ -n "$gst_ok" ]; then
  gst gst-ts gst-ts.ts "profile=High;codec_name=aac;channels=2" mpegtsmux \
    video/x-h264,profile=high audio/x-raw,rate=44100,channels=2
fi

# --- program streams -------------------------------------------------------------------------
fixture vob-mpeg2-43 vob-mpeg2-43.vob "display_aspect_ratio=4:3;codec_name=ac3;channel_layout=5.1(side)" \
  "$(picture)" "$(tone 48000 '5.1(side)')" -c:v mpeg2video -aspect 4:3 -c:a ac3 -f vob
fixture vob-mpeg2-pal169 vob-mpeg2-pal169.vob "sample_aspect_ratio=64:45;codec_name=pcm_dvd" \
  "$(picture 720x576 25 0.4)" "$(tone)" -c:v mpeg2video -aspect 16:9 -c:a pcm_dvd -shortest -f vob
fixture dvd-mpeg2-tff dvd-mpeg2-tff.vob "field_order=tt;channel_layout=mono" \
  "$(picture)" "$(tone 48000 mono)" -c:v mpeg2video -flags +ildct+ilme -top 1 -c:a ac3 -f dvd
fixture mpeg1 mpeg1.mpg "codec_name=mpeg1video;r_frame_rate=30000/1001;codec_name=mp2" \
  "$(picture 64x48 30000/1001)" "$(tone)" -c:v mpeg1video -c:a mp2 -f mpeg
fixture vob-h264-169 vob-h264-169.vob "sample_aspect_ratio=4:3;display_aspect_ratio=16:9;profile=High" \
  "$(picture)" "$(tone 48000 mono)" "${x264[@]}" -aspect 16:9 -profile:v high -c:a mp2 -f vob
fixture vob-mpeg4 vob-mpeg4.vob "profile=Simple Profile;codec_name=mp2" \
  "$(picture)" "$(tone)" -c:v mpeg4 -c:a mp2 -f vob
fixture vob-mpeg4-bf2 vob-mpeg4-bf2.vob "profile=Advanced Simple Profile;codec_name=ac3" \
  "$(picture)" "$(tone)" -c:v mpeg4 -bf 2 -c:a ac3 -f vob
if have_encoder libx265; then
  fixture vob-hevc vob-hevc.vob "codec_name=hevc;codec_name=dts" \
    "$(picture)" "$(tone)" "${x265[@]}" -strict -2 -c:a dca -f vob
fi
if [ -n "$gst_ok" ]; then
  gst gst-ps gst-ps.mpg "codec_name=h264;codec_name=aac;channels=1" mpegpsmux \
    video/x-h264,profile=main audio/x-raw,rate=48000,channels=1
fi

# --- inputs cut short ------------------------------------------------------------------------
# sweep NAME FILE LENGTHS...: FILE cut to each length; each run ends with status 0 or 1 and
# no sanitizer's report, and its facts are the full input's or none.
sweep() {
  local name=$1 file=$2 n cut
  shift 2
  echo "$name: cut at $# lengths"
  mkdir "cuts-$name"
  for n in "$@"; do
    cut=cuts-$name/$n.${file##*.}
    head -c "$n" "$file" >"$cut"
    run "cuts-$name/$n" --list=json "$cut"
    { [ "$status" = 0 ] || [ "$status" = 1 ]; } &&
      ! grep -q -e 'Sanitizer' -e 'runtime error' "cuts-$name/$n.err" && pass ||
      fail "$name cut at $n bytes: status $status, $(head -c 300 "cuts-$name/$n.err")"
  done
  verdicts cuts "$name" "$name.out" "cuts-$name"/*.out
}
lengths=()
for k in $(seq 0 39); do lengths+=($((188 * k + 3)) $((188 * k + 97)) $((188 * (k + 1)))); done
sweep ts-h264-baseline ts-h264-baseline.ts "${lengths[@]}"
read -r start end < <(python3 "$compare" first-packet vob-mpeg2-43.vob e0)
lengths=($(seq 2048 2048 20480) $(seq "$start" 7 "$end"))
sweep vob-mpeg2-43 vob-mpeg2-43.vob "${lengths[@]}"

trap - ERR
finish
