#!/usr/bin/env bash
# Makes the elementary-stream fixtures of tests/es/es_test.cpp, audio_frames_test.cpp and
# video_facts_test.cpp: the first bytes of streams that ffmpeg encodes (enough for the first
# headers and, for audio, the next frame's too), cut to keep each file small, and short whole
# streams. The facts the tests expect for them are what `ffprobe -show_streams` reports for the
# whole streams (see the tables in the tests); for video this script prints ffprobe's keys of
# each whole stream as it goes.
# Needs Debian's ffmpeg and python3; the committed files make the tests work without them.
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
  facts "$name"
}
# The video facts ffprobe gives the whole stream `name`, on one line.
facts() {
  case $1 in *.m1v | *.m2v | *.h264 | *.hevc | *.m4v) ;; *) return 0 ;; esac
  echo "$1: $(ffprobe -v error -show_streams "$tmp/$1" | grep -E \
    '^(profile|width|height|level|sample_aspect_ratio|display_aspect_ratio|field_order|r_frame_rate|bits_per_raw_sample)=' |
    tr '\n' ' ')"
}
# name, bytes kept, the stream made before as `from`, and a bitstream filter that rewrites it
filtered() {
  local name=$1 keep=$2 from=$3 filter=$4
  ff -i "$tmp/$from" -c copy -bsf:v "$filter" -f "${name##*.}" "$tmp/$name"
  head -c "$keep" "$tmp/$name" >"$name"
  facts "$name"
}
small='testsrc=size=176x144:rate=25'
x265='log-level=error:info=0'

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
# Video headers' facts: MPEG-2 profiles, levels, aspect ratios and interlacing (top field
# first, bottom field first), MPEG-1 pel aspect ratios.
make tff.m2v 1024 -f lavfi -i testsrc=size=720x576:rate=25 -frames:v 2 -c:v mpeg2video \
  -flags +ilme+ildct -top 1 -aspect 4:3 -f mpeg2video
make bff_wide.m2v 1024 -f lavfi -i testsrc=size=720x576:rate=25 -frames:v 2 -c:v mpeg2video \
  -flags +ilme+ildct -top 0 -aspect 16:9 -f mpeg2video
make studio422.m2v 1024 -f lavfi -i "$small" -frames:v 2 -pix_fmt yuv422p -c:v mpeg2video \
  -f mpeg2video
make simple.m2v 1024 -f lavfi -i "$small" -frames:v 2 -c:v mpeg2video -profile:v 5 -bf 0 \
  -f mpeg2video
make hd.m2v 1024 -f lavfi -i testsrc=size=1920x1080:rate=25 -frames:v 1 -c:v mpeg2video \
  -profile:v 1 -f mpeg2video
make ntsc_43.m1v 1024 -f lavfi -i testsrc=size=352x240:rate=30000/1001 -frames:v 2 \
  -c:v mpeg1video -aspect 4:3 -f mpeg1video
make pal_wide.m1v 1024 -f lavfi -i testsrc=size=352x288:rate=25 -frames:v 2 -c:v mpeg1video \
  -aspect 16:9 -f mpeg1video
# H.264 profiles and bit depths; interlaced with and without picture timing SEI (then the
# picture order counts tell, and x264's say bottom first); a sample aspect ratio from the
# table and an Extended_SAR.
make main.h264 1024 -f lavfi -i "$small" -frames:v 2 -pix_fmt yuv420p -c:v libx264 \
  -profile:v main -f h264
make high10.h264 1024 -f lavfi -i "$small" -frames:v 2 -pix_fmt yuv420p10le -c:v libx264 \
  -profile:v high10 -f h264
make high422.h264 1024 -f lavfi -i "$small" -frames:v 2 -pix_fmt yuv422p -c:v libx264 \
  -profile:v high422 -f h264
make intra422.h264 1024 -f lavfi -i "$small" -frames:v 1 -pix_fmt yuv422p10le -c:v libx264 \
  -profile:v high422 -g 1 -f h264
make tff.h264 1024 -f lavfi -i "$small" -frames:v 2 -pix_fmt yuv420p -c:v libx264 \
  -flags +ildct+ilme -x264opts tff=1 -f h264
filtered tff_no_timing.h264 1024 tff.h264 filter_units=remove_types=6
make bff.h264 1024 -f lavfi -i "$small" -frames:v 2 -pix_fmt yuv420p -c:v libx264 \
  -x264opts interlaced=1:bff=1 -f h264
make ntsc_tff.h264 1024 -f lavfi -i testsrc=size=176x144:rate=30000/1001 -frames:v 2 \
  -pix_fmt yuv420p -c:v libx264 -x264opts interlaced=1:tff=1 -f h264
make sar16_11.h264 1024 -f lavfi -i "$small" -frames:v 2 -pix_fmt yuv420p -vf setsar=16/11 \
  -c:v libx264 -f h264
make pal_wide.h264 1024 -f lavfi -i testsrc=size=720x576:rate=25 -frames:v 1 -pix_fmt yuv420p \
  -vf setsar=64/45 -c:v libx264 -preset ultrafast -f h264
# Ratios whose terms pass ffmpeg's bounds, rounded as it rounds them: a display aspect ratio
# (terms up to 2^20) and a frame rate (2^30).
ff -f lavfi -i testsrc=size=1918x1078:rate=25 -frames:v 1 -pix_fmt yuv420p -c:v libx264 \
  -preset ultrafast -f h264 "$tmp/odd.h264"
filtered odd_sar.h264 1024 odd.h264 h264_metadata=sample_aspect_ratio=65521/65519
filtered odd_ticks.h264 1024 odd.h264 h264_metadata=tick_rate=1073741827/1000003
# HEVC Main 10 and Rext, an Extended_SAR, the VPS's timing, fields (ffmpeg reads a top field
# first stream as "progressive", a bottom field first one as "tt").
make main10.hevc 1024 -f lavfi -i "$small" -frames:v 2 -pix_fmt yuv420p10le -c:v libx265 \
  -preset ultrafast -x265-params "$x265" -f hevc
make rext422.hevc 1024 -f lavfi -i "$small" -frames:v 2 -pix_fmt yuv422p -c:v libx265 \
  -preset ultrafast -x265-params "$x265" -f hevc
make wide.hevc 1024 -f lavfi -i "$small" -frames:v 2 -pix_fmt yuv420p -vf setsar=64/45 \
  -c:v libx265 -preset ultrafast -x265-params "$x265" -f hevc
filtered vps_timing.hevc 1024 wide.hevc hevc_metadata=tick_rate=60000/1001
make tff.hevc 1024 -f lavfi -i "$small" -frames:v 2 -pix_fmt yuv420p -c:v libx265 \
  -preset ultrafast -x265-params "$x265:interlace=tff" -f hevc
make bff.hevc 1024 -f lavfi -i "$small" -frames:v 2 -pix_fmt yuv420p -c:v libx265 \
  -preset ultrafast -x265-params "$x265:interlace=bff" -f hevc
# MPEG-4 visual: Advanced Simple (B-frames), a table aspect ratio; xvid's fixed VOP rates and
# its par_width:par_height.
make asp.m4v 1024 -f lavfi -i "$small" -frames:v 3 -c:v mpeg4 -bf 2 -f m4v
make wide.m4v 1024 -f lavfi -i "$small" -frames:v 2 -vf setsar=16/11 -c:v mpeg4 -f m4v
make xvid.m4v 1024 -f lavfi -i "$small" -frames:v 2 -c:v libxvid -f m4v
make xvid_ntsc.m4v 1024 -f lavfi -i testsrc=size=176x144:rate=30000/1001 -frames:v 2 \
  -c:v libxvid -f m4v
make xvid_wide.m4v 1024 -f lavfi -i "$small" -frames:v 2 -vf setsar=64/45 -c:v libxvid -f m4v
# AAC in ADTS and in LOAS/LATM frames.
make stereo44k.aac 1024 -f lavfi -i sine=frequency=440:sample_rate=44100:duration=0.3 -ac 2 \
  -c:a aac -b:a 128k -f adts
make surround48k.aac 2048 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.3 \
  -af "$five_one" -c:a aac -b:a 192k -f adts
make mono48k.latm 1024 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.3 -ac 1 \
  -c:a aac -b:a 64k -f latm
make stereo22k.latm 1024 -f lavfi -i sine=frequency=440:sample_rate=22050:duration=0.3 -ac 2 \
  -c:a aac -b:a 64k -f latm
# Whole short streams for the frame walker (tests/es/audio_frames_test.cpp): the layouts and
# modes the cut ones above do not have, and a stream whose channels change half way.
whole() {
  local name=$1
  shift
  ff "$@" "$name"
}
whole mono48k.ac3 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.1 -ac 1 \
  -c:a ac3 -b:a 64k -f ac3
whole back30_32k.ac3 -f lavfi -i sine=frequency=440:sample_rate=32000:duration=0.1 \
  -af 'aformat=channel_layouts=3.0(back)' -c:a ac3 -b:a 96k -f ac3
ff -f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.1 -ac 2 -c:a ac3 -b:a 96k \
  -f ac3 "$tmp/stereo.ac3"
ff -f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.1 -af "$five_one" -c:a ac3 \
  -b:a 192k -f ac3 "$tmp/five_one.ac3"
cat "$tmp/stereo.ac3" "$tmp/five_one.ac3" >stereo_then_51.ac3
whole surround48k.eac3 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.1 \
  -af "$five_one" -c:a eac3 -b:a 192k -f eac3
whole stereo44k.mp3 -f lavfi -i sine=frequency=440:sample_rate=44100:duration=0.1 -ac 2 \
  -c:a libmp3lame -b:a 64k -id3v2_version 0 -write_xing 0 -f mp3
whole mono32k.mp2 -f lavfi -i sine=frequency=440:sample_rate=32000:duration=0.1 -ac 1 \
  -c:a mp2 -b:a 64k -f mp2
whole stereo48k_ltp.aac -f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.1 -ac 2 \
  -c:a aac -profile:a aac_ltp -strict -2 -b:a 64k -f adts
# HE-AAC in LATM: no encoder of SBR is at hand, so ffmpeg's LC frames of a 24 kHz mono core go
# into LOAS frames whose StreamMuxConfig (every fourth frame) says SBR at 48 kHz. ffprobe gives
# 48000 Hz, stereo, and "LC" (no frame carries SBR data for it to find).
ff -f lavfi -i sine=frequency=440:sample_rate=24000:duration=0.2 -ac 1 -c:a aac -b:a 32k \
  -f adts "$tmp/core24k.aac"
python3 - "$tmp/core24k.aac" sbr48k.latm <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
out = b''
i = k = 0
while i + 7 <= len(data):
    n = (data[i + 3] & 3) << 11 | data[i + 4] << 3 | data[i + 5] >> 5
    block = data[i + (7 if data[i + 1] & 1 else 9):i + n]
    i += n
    bits = []
    def put(v, width):
        bits.extend((v >> (width - 1 - j)) & 1 for j in range(width))
    if k % 4 == 0:
        put(0, 1)  # useSameStreamMux
        put(0, 1); put(1, 1); put(0, 6); put(0, 4); put(0, 3)  # version 0, one programme, layer
        put(5, 5); put(6, 4); put(1, 4); put(3, 4); put(2, 5)  # SBR: 24 kHz mono, 48 kHz, LC core
        put(0, 3)  # GASpecificConfig
        put(0, 3); put(0xFF, 8); put(0, 1); put(0, 1)  # frameLengthType 0, no other data, no CRC
    else:
        put(1, 1)
    length = len(block)
    while length >= 255:
        put(255, 8)
        length -= 255
    put(length, 8)
    for byte in block:
        put(byte, 8)
    bits += [0] * (-len(bits) % 8)
    body = bytes(int(''.join(map(str, bits[j:j + 8])), 2) for j in range(0, len(bits), 8))
    out += bytes([0x56, 0xE0 | len(body) >> 8, len(body) & 0xFF]) + body
    k += 1
open(sys.argv[2], 'wb').write(out)
PY
ls -l ./*.m?v ./*.mp? ./*.ac3 ./*.eac3 ./*.dts ./*.h264 ./*.hevc ./*.aac ./*.latm
