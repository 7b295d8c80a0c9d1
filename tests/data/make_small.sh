#!/usr/bin/env bash
# Makes tests/data/small.mpg, the real stream the damage tests break in every way: four frames
# of a 64x48 test pattern and a fifth of a second of tone, encoded by ffmpeg and multiplexed
# by ffmpeg's MPEG-1 system muxer in 512-byte packets, with the end code appended (ffmpeg
# writes none). small.m1v and small.mp2 are the elementary streams that went in.
# small2.mpg is the MPEG-2 program stream of the same kind (ffmpeg -f vob), from small2.m2v
# (MPEG-2 video) and small.mp2.
# Needs Debian's ffmpeg; the committed files make the tests work without it.
set -euo pipefail
cd "$(dirname "$0")"
ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 4 \
  -c:v mpeg1video -b:v 200k -f mpeg1video small.m1v
ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=32000:duration=0.2 \
  -c:a mp2 -b:a 64k -f mp2 small.mp2
ffmpeg -v error -y -i small.m1v -i small.mp2 -c copy -f mpeg -packetsize 512 small.mpg
printf '\x00\x00\x01\xb9' >>small.mpg
ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 4 \
  -c:v mpeg2video -b:v 200k -f mpeg2video small2.m2v
ffmpeg -v error -y -i small2.m2v -i small.mp2 -c copy -f vob -packetsize 512 small2.mpg
printf '\x00\x00\x01\xb9' >>small2.mpg
ls -l small.m1v small.mp2 small.mpg small2.m2v small2.mpg
# small3.vob: a DVD-style program stream with substreams: MPEG-2 video, MP2 (c0), AC-3 (80)
# and 16-bit stereo LPCM (a0), from ffmpeg -f vob; what --all and --list are broken against.
ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.4 \
  -f lavfi -i sine=frequency=660:sample_rate=48000:duration=0.4 -frames:v 8 \
  -map 0:v -map 1:a -map 2:a -map 1:a -c:v mpeg2video -b:v 200k -c:a:0 mp2 -b:a:0 64k \
  -c:a:1 ac3 -b:a:1 96k -c:a:2 pcm_dvd -sample_fmt:a:2 s16 -ac:a:2 2 -f vob -packetsize 512 \
  small3.vob
ls -l small3.vob
# small.ts: a transport stream from ffmpeg -f mpegts: MPEG-2 video (PID 0x100), MP2 (0x101,
# language eng) and AC-3 (0x102, deu); what the transport stream tests break.
ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.4 -frames:v 8 \
  -map 0:v -map 1:a -map 1:a -c:v mpeg2video -b:v 200k -c:a:0 mp2 -b:a:0 64k \
  -c:a:1 ac3 -b:a:1 96k -metadata:s:a:0 language=eng -metadata:s:a:1 language=deu \
  -f mpegts small.ts
ls -l small.ts
# small_sub.vob: ffmpeg's DVD muxer, then dvdauthor's spumux: MPEG-2 video and two subpicture
# streams (20, 21), one unit over several packets; the fuzzers' seed for subtitles.
ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 25 \
  -c:v mpeg2video -b:v 200k -f dvd small_sub_base.vob
ffmpeg -v error -y -f lavfi -i "color=c=white@0.0:size=48x40,format=rgba,drawbox=x=4:y=4:w=40:h=32:color=white@1.0:t=fill" \
  -frames:v 1 small_sub.png
printf '<subpictures><stream><spu start="00:00:00.20" end="00:00:00.50" image="small_sub.png"/>%s</stream></subpictures>\n' \
  '<spu start="00:00:00.60" end="00:00:00.90" image="small_sub.png"/>' >small_sub.xml
spumux -s 0 small_sub.xml <small_sub_base.vob 2>/dev/null | spumux -s 1 small_sub.xml >small_sub.vob 2>/dev/null
rm -f small_sub_base.vob small_sub.png small_sub.xml
ls -l small_sub.vob
