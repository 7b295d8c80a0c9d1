#!/usr/bin/env bash
# Makes the program stream map fixtures of tests/psm_test.cpp: the first map packet
# (00 00 01 bc, through its CRC_32) of program streams that GStreamer's mpegpsmux writes, and
# prints what ffprobe says of the whole streams. Needs gst-launch-1.0 with x264enc, mpeg2enc,
# avenc_aac, voaacenc and avenc_mp2 (gstreamer1.0-plugins-ugly, -bad and -libav), and python3;
# the committed files make the test work without them.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
h264='videotestsrc num-buffers=25 ! video/x-raw,width=64,height=48 ! x264enc ! h264parse'
mpeg2='videotestsrc num-buffers=25 ! video/x-raw,width=352,height=288,framerate=25/1 ! mpeg2enc format=3 ! mpegvideoparse'
aac='audiotestsrc num-buffers=10 ! avenc_aac ! aacparse'
voaac='audiotestsrc num-buffers=10 freq=880 ! voaacenc ! aacparse'
mp2='audiotestsrc num-buffers=10 ! avenc_mp2 ! mpegaudioparse'

# name, then the branches that go into the muxer
make() {
  local name=$1
  shift
  local pipeline="mpegpsmux name=m ! filesink location=$tmp/$name.mpg"
  for branch in "$@"; do pipeline+=" $branch ! m."; done
  # shellcheck disable=SC2086  # the pipeline is words for gst-launch-1.0
  gst-launch-1.0 -q $pipeline >/dev/null
  python3 - "$tmp/$name.mpg" "$name.psm" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
at = data.find(b"\x00\x00\x01\xbc")
if at < 0:
    sys.exit("no program stream map in " + sys.argv[1])
length = data[at + 4] << 8 | data[at + 5]
open(sys.argv[2], "wb").write(data[at:at + 6 + length])
PY
  echo "== $name.psm"
  xxd -p "$name.psm"
  ffprobe -v error -of compact -show_entries stream=id,codec_name "$tmp/$name.mpg"
}
make h264 "$h264"
make h264_aac "$h264" "$aac"
make h264_aac_aac "$h264" "$voaac" "$aac"
make mpeg2_mp2 "$mpeg2" "$mp2"
ls -l ./*.psm
