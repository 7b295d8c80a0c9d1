#!/usr/bin/env bash
# MPEG-2 transport streams from two independent muxers (ffmpeg's mpegts and GStreamer's
# mpegtsmux), split with --all, with the three-name call and listed with --list=json; every
# output is compared with ffmpeg's stream copy of the same stream and with ts_packets.py's own
# reading of the packets.
#
# Debian packages (CI installs them): ffmpeg python3 gstreamer1.0-tools
#   gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
#   gstreamer1.0-plugins-ugly gstreamer1.0-libav
# (base: videotestsrc, audiotestsrc, audioconvert; good: mpegaudioparse, aacparse; bad:
# mpegtsmux, h264parse, voaacenc; ugly: x264enc; libav: avenc_mp2)
#
# The streams (two seconds, 176x144 unless said):
#   ff-mpeg2    ffmpeg: MPEG-2 video with B-pictures (0100), MP2 (0101) and AC-3 (0102, stream
#               type 0x81), both audio streams encoded beforehand and copied in
#   ff-h264     ffmpeg: H.264 from libx264 (0100), AAC (0101, ADTS, copied in)
#   ff-hevc     ffmpeg: HEVC from libx265 (0100), E-AC-3 (0101, stream type 0x87, copied in)
#   ff-m2ts     ffmpeg -mpegts_m2ts_mode 1: 192-byte packets; H.264 (1011), AC-3 (1100)
#   ff-twoprog  ffmpeg, two programs: 1 = MPEG-2 video (0100) + MP2 (0101), 2 = H.264 (0102)
#               + AAC (0103)
#   ff-lang     ffmpeg -muxrate 1500k (constant rate: null packets): MPEG-4 video (ffmpeg's
#               mpeg4, 0100), MP2 "eng" (0101), MP3 "deu" (0102), AC-3 without a language (0103)
#   ff-dvb      ffmpeg -mpegts_flags system_b: MPEG-2 video, AC-3 (0101) and E-AC-3 (0102) as
#               private data (stream type 0x06, told only by their descriptors), DTS (0103)
#   gst-mp2     gst-launch-1.0: x264enc (0041), avenc_mp2 tagged language-code=fra (0042)
#   gst-aac     gst-launch-1.0: x264enc of 320x240 noise without loss (every picture larger
#               than a PES packet_length can say), voaacenc stereo (0042)
#
# The references, per stream, made by ffmpeg from the muxed file: -map 0:i:0xPID -c copy -f
# mpeg2video / h264 / hevc / m4v / mp2 / mp3 (with -write_xing 0 -id3v2_version 0, or it adds a
# header frame and a tag) / adts / ac3 / eac3 / dts. That command needs no bitstream filter:
# the streams in a transport stream are already Annex B and ADTS, and ffmpeg's copy is byte for
# byte the concatenated PES payload of the PID, which is checked here for every stream against
# ts_packets.py. Where the muxer copied an elementary stream made beforehand, the reference is
# checked against that too; every reference must decode without a message.
#
# Packet counts: with -fflags +nofillin+noparse ffprobe shows the demuxer's own packets, one per
# PES packet, with the PES packet's PTS, for every stream here (checked against ts_packets.py).
# --list=json is compared with that reading: per stream id (PID, four hex digits), pid, program,
# stream_type, language, codec (ffprobe's codec_name), packets, bytes, first and last PTS (in
# file order) and start_ms (from the first PTS of the first video stream of the stream's own
# program).
#
# Quirks of the muxers met on the way (ffmpeg 5.1, GStreamer 1.22):
#   - ffmpeg writes PES_packet_length 0 on every video PES packet (one picture each), a length
#     on every audio one; mpegtsmux writes a length on video PES packets that fit in one (the
#     176x144 pictures) and 0 on those that do not (gst-aac).
#   - ffmpeg's mpegts muxer puts an access unit delimiter (00 00 00 01 09 f0) in front of each
#     H.264 picture that has none (and one of NAL type 35 in front of each HEVC picture); its
#     copy out of the transport stream keeps them: the AUDs are in the PES payload, so they are
#     in the reference too. libx264's own stream has none (checked: ff-h264 with the AUDs taken
#     out is libx264's output). GStreamer's x264enc writes its own AUDs.
#   - AAC is carried as ADTS (stream type 0x0f); -f adts writes it as it is.
#   - ffmpeg's m2ts mode also moves the PIDs (PMT 0100, video 1011, audio 1100), gives AC-3 the
#     extended stream_id 0xfd, and pads the file with null packets to a multiple of 32 packets.
#     Without -muxrate its 4-byte time codes are no arrival clock: they move by one large fixed
#     step a packet, modulo 2^30, so most of them are lower than the one before. They are only
#     to be skipped.
#   - ffmpeg repeats PAT and PMT (every 0.1 s or so: about 17 of each in two seconds) and writes
#     an SDT on PID 0011; mpegtsmux repeats PAT and PMT too but writes no SDT; its PIDs start at
#     0020 (PMT) and 0041, and its time stamps at 324000000 (one hour).
#   - Null packets (PID 1fff) come from ffmpeg only with -muxrate (or as m2ts padding).
#   - Languages: ffmpeg writes an ISO 639 language descriptor (tag 0x0a) for a language tag;
#     mpegtsmux turns language-code=fra into "fre" (the bibliographic code).
#   - system_b: AC-3 and E-AC-3 become stream type 0x06 with descriptor 0x6a / 0x7a; DTS keeps
#     stream type 0x82 either way.
#
# KAVOTRIN_FIXTURES_ONLY=1 makes the streams and references, checks them, prints a summary of
# each (ts_packets.py's reading and ffprobe's programs and streams) and stops before kavotrin.
# Usage: ts_test.sh KAVOTRIN_BINARY
set -eEuo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND"' ERR
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
source "$here/lib.sh"
tsp="$here/ts_packets.py"
fixtures_only=${KAVOTRIN_FIXTURES_ONLY:-0}
if [ "$fixtures_only" != 1 ]; then use_tool "$1"; fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# check NAME COMMAND...: COMMAND prints its problems; passes when it prints none and succeeds.
check() {
  local name=$1 out
  shift
  if out=$("$@" 2>&1); then pass; else fail "$name: ${out:-command failed}"; fi
}
# fact NAME EXPRESSION: a Python expression about NAME.info (as d) holds; states what the
# fixture was made to have, so that a muxer that changes its ways is noticed.
fact() {
  python3 -c 'import json, sys; d = json.load(open(sys.argv[1])); sys.exit(0 if eval(sys.argv[2]) else 1)' \
    "$1.info" "$2" && pass || fail "$1: not so: $2"
}
gst() {
  gst-launch-1.0 -q "$@" >gst.log 2>&1 || { cat gst.log; return 1; }
}

echo "making the elementary streams and transport streams"
video=(-f lavfi -i "testsrc=size=176x144:rate=25:duration=2")
video2=(-f lavfi -i "smptebars=size=176x144:rate=25:duration=2")
tone() { echo "sine=frequency=$1:sample_rate=48000:duration=2"; }
x264=(-pix_fmt yuv420p -c:v libx264 -preset veryfast)

ff -f lavfi -i "$(tone 440)" -c:a mp2 -b:a 128k -f mp2 a.mp2
ff -f lavfi -i "$(tone 660)" -c:a ac3 -b:a 96k -f ac3 a.ac3
ff -f lavfi -i "$(tone 550)" -c:a aac -b:a 64k -f adts a.aac
ff -f lavfi -i "$(tone 770)" -c:a eac3 -b:a 96k -f eac3 a.eac3
# The same H.264 encoding on its own, to show what the muxer adds to it.
ff "${video[@]}" "${x264[@]}" -f h264 v.h264

ff "${video[@]}" -i a.mp2 -i a.ac3 -map 0 -map 1 -map 2 -c:v mpeg2video -b:v 500k -bf 2 \
  -c:a copy -f mpegts ff-mpeg2.ts
ff "${video[@]}" -i a.aac -map 0 -map 1 "${x264[@]}" -c:a copy -f mpegts ff-h264.ts
ff "${video[@]}" -i a.eac3 -map 0 -map 1 -pix_fmt yuv420p -c:v libx265 -preset veryfast \
  -x265-params log-level=error -c:a copy -f mpegts ff-hevc.ts
ff "${video[@]}" -i a.ac3 -map 0 -map 1 "${x264[@]}" -c:a copy -f mpegts -mpegts_m2ts_mode 1 \
  ff-m2ts.m2ts
ff "${video[@]}" -f lavfi -i "$(tone 440)" "${video2[@]}" -i a.aac -map 0 -map 1 -map 2 -map 3 \
  -pix_fmt yuv420p -c:v:0 mpeg2video -b:v:0 500k -c:v:1 libx264 -preset veryfast \
  -c:a:0 mp2 -c:a:1 copy -program title=a:st=0:st=1 -program title=b:st=2:st=3 \
  -f mpegts ff-twoprog.ts
ff "${video[@]}" -f lavfi -i "$(tone 440)" -f lavfi -i "$(tone 550)" -i a.ac3 \
  -map 0 -map 1 -map 2 -map 3 -c:v mpeg4 -b:v 300k -c:a:0 mp2 -c:a:1 libmp3lame -c:a:2 copy \
  -metadata:s:a:0 language=eng -metadata:s:a:1 language=deu -muxrate 1500k -f mpegts ff-lang.ts
ff "${video[@]}" -i a.ac3 -i a.eac3 -f lavfi -i "$(tone 880)" -map 0 -map 1 -map 2 -map 3 \
  -c:v mpeg2video -b:v 500k -c:a:0 copy -c:a:1 copy -c:a:2 dca -strict -2 -ac:a:2 2 \
  -mpegts_flags system_b -f mpegts ff-dvb.ts

gst videotestsrc num-buffers=50 ! video/x-raw,format=I420,width=176,height=144,framerate=25/1 \
  ! x264enc ! h264parse ! mpegtsmux name=m ! filesink location=gst-mp2.ts \
  audiotestsrc num-buffers=94 ! audio/x-raw,rate=48000,channels=1 ! audioconvert ! avenc_mp2 \
  ! mpegaudioparse ! taginject tags=language-code=fra ! m.
gst videotestsrc num-buffers=50 pattern=snow \
  ! video/x-raw,format=I420,width=320,height=240,framerate=25/1 \
  ! x264enc pass=quant quantizer=0 speed-preset=ultrafast ! h264parse ! mpegtsmux name=m \
  ! filesink location=gst-aac.ts \
  audiotestsrc num-buffers=94 ! audio/x-raw,rate=48000,channels=2 ! audioconvert ! voaacenc \
  ! aacparse ! m.

fixtures=(ff-mpeg2 ff-h264 ff-hevc ff-m2ts ff-twoprog ff-lang ff-dvb gst-mp2 gst-aac)
file_of() { if [ -f "$1.m2ts" ]; then echo "$1.m2ts"; else echo "$1.ts"; fi; }

# field NAME KEY N: field N of stream KEY in NAME.tsv (1 PID key, 2 extension, 3 codec type,
# 4 language or -, 5 program, 6 PES packets).
field() { awk -v key="$2" -v n="$3" '$1 == key { print $n }' "$1.tsv"; }
# first NAME TYPE: the first stream of TYPE (video, audio) of the first program, in PMT order.
first() { awk -v type="$2" 'NR == 1 { p = $5 } $5 == p && $3 == type { print $1; exit }' "$1.tsv"; }
copy_format() {
  case $1 in m1v) echo mpeg1video ;; m2v) echo mpeg2video ;; aac) echo adts ;; *) echo "$1" ;; esac
}
demuxer_of() {
  case $1 in m1v | m2v) echo mpegvideo ;; mp2 | mp3) echo mp3 ;; *) echo "$1" ;; esac
}
# decodes NAME FILE EXT: ffmpeg decodes FILE without a word on its error output.
decodes() {
  local errors
  if errors=$(ffmpeg -nostdin -v error -f "$(demuxer_of "$3")" -i "$2" -f null - 2>&1) &&
    [ -z "$errors" ]; then pass
  else fail "$1: $2 does not decode: $errors"; fi
}

echo "making the references with ffmpeg and checking them"
for name in "${fixtures[@]}"; do
  in=$(file_of "$name")
  mkdir -p "ref-$name"
  check "$name: reading against ffprobe" python3 "$tsp" info "$in" "$name"
  while read -r key ext _; do
    ref="ref-$name/$key"
    case $ext in
      mp3) ff -i "$in" -map "0:i:0x$key" -c copy -f mp3 -write_xing 0 -id3v2_version 0 "$ref.$ext" ;;
      bin | -) fail "$name $key: no codec known for it"; continue ;;
      *) ff -i "$in" -map "0:i:0x$key" -c copy -f "$(copy_format "$ext")" "$ref.$ext" ;;
    esac
    same "$name $key: ffmpeg's copy against the PES payload" "$ref.$ext" "$ref.payload"
    decodes "$name $key reference" "$ref.$ext" "$ext"
  done <"$name.tsv"
done

# What each fixture was made to have.
for name in "${fixtures[@]}"; do
  fact "$name" "d['packet_size'] == (192 if '$name' == 'ff-m2ts' else 188)"
  fact "$name" "d['tables']['pat'] > 5 and d['tables']['pmt'] >= 5 * len(d['programs'])"
done
fact ff-mpeg2 "[(k, s['stream_type']) for k, s in d['streams'].items()] == [('0100', 2), ('0101', 3), ('0102', 0x81)]"
fact ff-mpeg2 "d['streams']['0100']['length_zero'] == 50 and d['streams']['0101']['length_zero'] == 0"
fact ff-hevc "d['streams']['0101']['stream_type'] == 0x87"
fact ff-m2ts "list(d['streams']) == ['1011', '1100'] and d['streams']['1100']['stream_ids'] == [0xfd]"
fact ff-m2ts "d['null_packets'] > 0 and d['packets'] % 32 == 0 and d['time_codes']['decreasing'] > 0"
fact ff-twoprog "[(p['program'], p['pids']) for p in d['programs']] == [(1, [0x100, 0x101]), (2, [0x102, 0x103])]"
fact ff-lang "d['null_packets'] > 100 and [s['language'] for s in d['streams'].values()] == [None, 'eng', 'deu', None]"
fact ff-dvb "[(s['stream_type'], s['descriptors']) for s in d['streams'].values()][1:] == [(6, [5, 0x6a]), (6, [5, 0x7a]), (0x82, [])]"
fact gst-mp2 "d['streams']['0042']['language'] == 'fre' and d['streams']['0041']['length_zero'] == 0"
fact gst-mp2 "d['null_packets'] == 0 and d['other_pids'] == {} and d['streams']['0041']['first_pts'] == 324000000"
fact gst-aac "d['streams']['0041']['length_zero'] == d['streams']['0041']['packets'] == 50"

# What went in, where the muxer copied it.
same "ff-mpeg2 0101" ref-ff-mpeg2/0101.mp2 a.mp2
same "ff-mpeg2 0102" ref-ff-mpeg2/0102.ac3 a.ac3
same "ff-h264 0101" ref-ff-h264/0101.aac a.aac
same "ff-hevc 0101" ref-ff-hevc/0101.eac3 a.eac3
same "ff-m2ts 1100" ref-ff-m2ts/1100.ac3 a.ac3
same "ff-twoprog 0103" ref-ff-twoprog/0103.aac a.aac
same "ff-lang 0103" ref-ff-lang/0103.ac3 a.ac3
same "ff-dvb 0101" ref-ff-dvb/0101.ac3 a.ac3
same "ff-dvb 0102" ref-ff-dvb/0102.eac3 a.eac3
# The muxer's AUDs: one in front of each of the 50 pictures, and nothing else added.
check "ff-h264 0100: the AUDs are the muxer's" python3 - ref-ff-h264/0100.h264 v.h264 <<'EOF'
import sys
muxed, alone = open(sys.argv[1], 'rb').read(), open(sys.argv[2], 'rb').read()
aud = b'\0\0\0\1\x09\xf0'
added, own, rest = muxed.count(aud), alone.count(b'\0\0\1\x09'), muxed.replace(aud, b'')
if added != 50 or own != 0 or rest != alone:
    print(f'{added} AUDs in the muxed stream, {own} in libx264\'s; without them equal: {rest == alone}')
    sys.exit(1)
EOF

echo "the streams, as ts_packets.py reads them and as ffprobe sees them:"
for name in "${fixtures[@]}"; do
  cat "$name.txt"
  ffprobe -v error -show_entries 'program=program_num,pmt_pid,pcr_pid:program_tags=:program_stream=id,codec_name,codec_type,width,height,sample_rate,channels:program_stream_tags=language:program_stream_disposition=' \
    -of compact=p=0 "$(file_of "$name")" | sed -e '/^$/d' -e 's/^/  ffprobe: /'
done

if [ "$fixtures_only" = 1 ]; then
  echo "KAVOTRIN_FIXTURES_ONLY=1: kavotrin not run"
  trap - ERR
  finish
  exit
fi

# check_output NAME KEY FILE: FILE is kavotrin's output for stream KEY of NAME.
check_output() {
  local ext
  ext=$(field "$1" "$2" 2)
  same "$1 $2" "$3" "ref-$1/$2.$ext"
  decodes "$1 $2" "$3" "$ext"
}

for name in "${fixtures[@]}"; do
  in=$(file_of "$name")
  echo "$name: --all"
  mkdir "all-$name"
  status=0
  "$bin" --all="all-$name/out" -q "$in" >out.txt 2>err.txt || status=$?
  [ $status = 0 ] && [ ! -s err.txt ] && [ ! -s out.txt ] && pass ||
    fail "$name --all: status $status, stdout $(head -c 300 out.txt), stderr $(head -c 300 err.txt)"
  expected=()
  while read -r key ext _ lang _; do
    base="out-$key"
    [ "$lang" = - ] || base="$base-$lang"
    expected+=("$base.$ext")
    if [ -f "all-$name/$base.$ext" ]; then
      check_output "$name" "$key" "all-$name/$base.$ext"
    else
      fail "$name --all: no $base.$ext; written: $(ls "all-$name" | tr '\n' ' ')"
    fi
  done <"$name.tsv"
  for file in "all-$name"/*; do
    [ -e "$file" ] || continue
    # Without -q grep reads the whole list (printf's SIGPIPE would fail the pipeline).
    printf '%s\n' "${expected[@]}" | grep -xF "${file##*/}" >/dev/null ||
      fail "$name --all: unexpected file ${file##*/}"
  done

  echo "$name: --list=json"
  status=0
  "$bin" --list=json "$in" >list.json 2>err.txt || status=$?
  [ $status = 0 ] && [ ! -s err.txt ] && pass || fail "$name --list: status $status, $(head -c 300 err.txt)"
  check "$name --list: json.tool" python3 -m json.tool list.json
  check "$name --list" python3 "$tsp" list list.json "$name.info"

  # The three-name call without choices: the first video and the first audio stream of the
  # first program.
  v=$(first "$name" video)
  a=$(first "$name" audio)
  echo "$name: three names (first video $v, first audio $a)"
  status=0
  "$bin" -q "$in" "classic-$name.video" "classic-$name.audio" >out.txt 2>err.txt || status=$?
  [ $status = 0 ] && [ ! -s err.txt ] && [ ! -s out.txt ] && pass ||
    fail "$name classic: status $status, stdout $(head -c 300 out.txt), stderr $(head -c 300 err.txt)"
  check_output "$name" "$v" "classic-$name.video"
  check_output "$name" "$a" "classic-$name.audio"
done

# From a pipe, which delivers the input in pieces of its own size: the same files and the
# same listing as from the file (gst-aac is some 6 MB, many read blocks).
for name in gst-aac ff-lang; do
  in=$(file_of "$name")
  echo "$name: --all with --list=json from a pipe"
  mkdir "pipe-$name" "file-$name"
  status=0
  cat "$in" | "$bin" --all="pipe-$name/out" --list=json -q /dev/stdin >pipe-list.json 2>err.txt ||
    status=$?
  [ $status = 0 ] && [ ! -s err.txt ] && pass || fail "$name from a pipe: status $status, $(head -c 300 err.txt)"
  "$bin" --all="file-$name/out" --list=json -q "$in" >file-list.json
  # The listing names the input and the files: the pipe's are /dev/stdin and pipe-*.
  sed -i -e "s|\"/dev/stdin\"|\"$in\"|" -e "s|pipe-$name/|file-$name/|g" pipe-list.json
  same "$name from a pipe: --list=json" pipe-list.json file-list.json
  for file in "file-$name"/*; do
    same "$name from a pipe: ${file##*/}" "pipe-$name/${file##*/}" "$file"
  done
  [ "$(ls "pipe-$name")" = "$(ls "file-$name")" ] && pass ||
    fail "$name from a pipe: $(ls "pipe-$name" | tr '\n' ' ') against $(ls "file-$name" | tr '\n' ' ')"
done

# chosen NAME VIDEO AUDIO: the three-name call with --video=VIDEO --audio=AUDIO (PIDs as the
# user writes them, with or without 0x, any case).
hex4() {
  local id=${1,,}
  printf '%04x' "0x${id#0x}"
}
chosen() {
  local name=$1 in status=0 v a
  in=$(file_of "$name")
  v=$(hex4 "$2")
  a=$(hex4 "$3")
  echo "$name: --video=$2 --audio=$3"
  "$bin" -q --video="$2" --audio="$3" "$in" "chosen-$name.video" "chosen-$name-$a.audio" \
    >out.txt 2>err.txt || status=$?
  [ $status = 0 ] && [ ! -s err.txt ] && [ ! -s out.txt ] && pass ||
    fail "$name --video=$2 --audio=$3: status $status, stdout $(head -c 300 out.txt), stderr $(head -c 300 err.txt)"
  check_output "$name" "$v" "chosen-$name.video"
  check_output "$name" "$a" "chosen-$name-$a.audio"
}
chosen ff-mpeg2 0x100 0x102
chosen ff-m2ts 1011 0x1100
chosen ff-twoprog 0x102 103
chosen ff-twoprog 100 0x0103
chosen ff-lang 0x100 0x102
chosen ff-lang 100 103
chosen ff-dvb 0x100 0x102
chosen ff-dvb 0x0100 0x103
chosen gst-aac 0x41 0X42

trap - ERR
finish
