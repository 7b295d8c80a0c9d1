#!/usr/bin/env bash
# Makes the demo stream samples/sample.mpg: three seconds of a test pattern and a 440 Hz tone,
# encoded by ffmpeg to MPEG-1 video and MPEG-1 layer II audio, multiplexed by mjpegtools'
# mplex as a generic MPEG-1 system stream (it ends with the end code). The two elementary
# streams are kept beside it: splitting the sample must give them back byte for byte.
# Needs Debian's ffmpeg and mjpegtools; the committed files make the demo work without them.
set -euo pipefail
cd "$(dirname "$0")"
ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -t 3 \
  -c:v mpeg1video -b:v 500k -f mpeg1video sample.m1v
# mplex keeps the last picture whole only when the video ends with a sequence end code,
# which ffmpeg does not write.
printf '\x00\x00\x01\xb7' >> sample.m1v
ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=3 \
  -c:a mp2 -b:a 128k -f mp2 sample.mp2
mplex -v 0 -f 0 -r 700 -o sample.mpg sample.m1v sample.mp2
ls -l sample.m1v sample.mp2 sample.mpg
