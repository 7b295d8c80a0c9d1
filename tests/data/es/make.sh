#!/usr/bin/env bash
# Makes the elementary-stream fixtures of tests/es_test.cpp: the first bytes of streams that
# ffmpeg encodes (enough for the first headers and, for audio, the next frame's too), cut to
# keep each file small. The facts the test expects for them are what `ffprobe -show_streams`
# reports for the whole streams (see the table in the test).
# Needs Debian's ffmpeg; the committed files make the test work without it.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ff() { ffmpeg -v error -y "$@"; }
five_one='pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0'

# name, bytes kept, then ffmpeg's arguments for the whole stream
make() {
  local name=$1 keep=$2
  shift 2
  ff "$@" "$tmp/$name"
  head -c "$keep" "$tmp/$name" >"$name"
}
make pal.m2v 1024 -f lavfi -i testsrc=size=352x288:rate=25 -frames:v 2 -c:v mpeg2video \
  -f mpeg2video
make ntsc_wide.m2v 1024 -f lavfi -i testsrc=size=720x480:rate=30000/1001 -frames:v 2 \
  -c:v mpeg2video -aspect 16:9 -b:v 4M -maxrate 8M -bufsize 1835k -f mpeg2video
make twelve_fps.m2v 1024 -f lavfi -i testsrc=size=64x48:rate=12 -frames:v 2 -c:v mpeg2video \
  -f mpeg2video
make film.m1v 1024 -f lavfi -i testsrc=size=352x240:rate=24000/1001 -frames:v 2 \
  -c:v mpeg1video -b:v 1150k -f mpeg1video
make stereo48k.mp2 2048 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.2 -ac 2 \
  -c:a mp2 -b:a 192k -f mp2
make mono22k.mp3 1024 -f lavfi -i sine=frequency=440:sample_rate=22050:duration=0.3 -ac 1 \
  -c:a libmp3lame -b:a 32k -id3v2_version 0 -write_xing 0 -f mp3
make surround44k.ac3 4096 -f lavfi -i sine=frequency=440:sample_rate=44100:duration=0.2 \
  -af "$five_one" -c:a ac3 -b:a 384k -f ac3
make stereo48k.eac3 2048 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.2 -ac 2 \
  -c:a eac3 -b:a 96k -f eac3
make surround48k.dts 4096 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.2 \
  -af "$five_one" -c:a dca -strict -2 -f dts
# Video that is not MPEG-1/2: 4:2:0 High and a Baseline picture that the SPS crops, an HEVC
# Main picture inside a conformance window, MPEG-4 visual Simple profile.
make high.h264 2048 -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 2 -pix_fmt yuv420p \
  -c:v libx264 -f h264
make cropped_baseline.h264 1024 -f lavfi -i testsrc=size=200x120:rate=25 -frames:v 2 \
  -pix_fmt yuv420p -c:v libx264 -profile:v baseline -preset ultrafast -f h264
make windowed.hevc 2048 -f lavfi -i testsrc=size=196x116:rate=25 -frames:v 2 -pix_fmt yuv420p \
  -c:v libx265 -preset ultrafast -x265-params log-level=error -f hevc
make simple.m4v 1024 -f lavfi -i testsrc=size=176x144:rate=25 -frames:v 2 -c:v mpeg4 -f m4v
# AAC in ADTS and in LOAS/LATM frames.
make stereo44k.aac 1024 -f lavfi -i sine=frequency=440:sample_rate=44100:duration=0.3 -ac 2 \
  -c:a aac -b:a 128k -f adts
make surround48k.aac 2048 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.3 \
  -af "$five_one" -c:a aac -b:a 192k -f adts
make mono48k.latm 1024 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.3 -ac 1 \
  -c:a aac -b:a 64k -f latm
make stereo22k.latm 1024 -f lavfi -i sine=frequency=440:sample_rate=22050:duration=0.3 -ac 2 \
  -c:a aac -b:a 64k -f latm
ls -l ./*.m?v ./*.mp? ./*.ac3 ./*.eac3 ./*.dts ./*.h264 ./*.hevc ./*.aac ./*.latm
