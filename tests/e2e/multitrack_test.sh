#!/usr/bin/env bash
# Multi-track program streams from independent muxers, split with --all, with the classic
# three-name call and listed with --list=json; every output is compared with what ffmpeg
# makes of the same stream.
#
# The streams (all 352x288, three seconds):
#   ffmpeg-vob     ffmpeg -f vob: MPEG-2 video with B-pictures (e0), MP2 (c0, c1), MP3 (c2),
#                  AC-3 (80), DTS (88), 16-bit stereo LPCM (a0)
#   ffmpeg-vob-end the same with an end code appended (ffmpeg writes none)
#   ffmpeg-dvd     ffmpeg -f dvd: navigation packets (bf), e0, AC-3 (80), MP2 (c0), LPCM 16-bit
#                  stereo (a0), 24-bit stereo (a1), 6 channels at 16 bits (a2)
#   spumux         ffmpeg -f dvd (e0, 80, a0) with two subpicture streams added by spumux
#                  (20, 21); one subpicture is larger than a packet
#   dvdauthor      the spumux stream after dvdauthor: its VTS_01_1.VOB
#   mplex-dvd      mplex -f 8: navigation packets, e0 (ending with a sequence end code), AC-3
#                  (80), MP2 (c1), LPCM 16-bit stereo (a2), 24-bit stereo (a3)
#   ffmpeg-mpeg1   ffmpeg -f mpeg: MPEG-1 video copied from an elementary stream (only its first
#                  packet has a PTS), MP2 (c0, c1)
#
# The references, per stream, all made by ffmpeg from the muxed file:
#   video, MPEG audio, AC-3, DTS: stream copy (-c copy -f mpeg2video / mp2 / mp3 / ac3 / dts);
#     kavotrin's file must be byte-equal. For MP3 the muxer gets -write_xing 0 -id3v2_version 0,
#     or it adds a header frame and a tag that were never in the program stream.
#   LPCM: ffmpeg's decoding to s16le or s24le; the WAV file's fmt chunk must match ffprobe's
#     channels, rate and bits and its data chunk must be byte-equal to the decoding.
#   subpictures: stream copy with -f data (ffmpeg's dvdsub parser joins the pieces of a
#     subpicture, the bytes stay the same); kavotrin's VobSub pair must give the same bytes when
#     ffmpeg reads it (.idx) and copies its stream the same way.
# The references are checked first, independently of kavotrin: against the elementary streams
# that went into the muxer where it copied them, against the source samples for LPCM (which
# shows that the channel order survives ffmpeg's encoder and decoder), and against
# multitrack_ps.py's own reading of the packets.
#
# Packet counts: ffmpeg's mpeg demuxer gives one packet per PES packet, but ffprobe normally
# runs parsers after it that re-cut video into pictures, MPEG audio / AC-3 / DTS into frames and
# join subpicture pieces. With -fflags +nofillin+noparse the demuxer's own packets come out,
# and their count and time stamps equal the PES packets for every stream here (checked for each
# stream against multitrack_ps.py). --list=json is compared with that: packets, first and last
# PTS (in file order), codec, kind, picture size, frame rate, sample rate, channels, bit rate;
# padding (be), which ffprobe does not show, and the pack count and end codes come from
# multitrack_ps.py.
#
# Quirks of the muxers found on the way (ffmpeg 5.1, mjpegtools 2.1, dvdauthor 0.7.2):
#   - ffmpeg copying a raw video elementary stream writes no PTS on the video packets of -f vob
#     and one on the first packet of -f mpeg; encoding in the muxing run gives them all.
#   - pcm_dvd takes s16 or s32; from a floating-point source ffmpeg picks s32, i.e. 24 bits,
#     unless -sample_fmt s16 is given.
#   - ffmpeg -f vob / -f dvd and dvdauthor write no end code; mplex does.
#   - ffmpeg -f dvd writes navigation packets (two bf packets per VOBU, empty).
#   - spumux needs the video format (format="PAL" in the XML, or VIDEO_FORMAT=PAL) and shifts
#     the subtitle times by the stream's start (0.54 s here).
#   - mplex numbers the audio streams in input order across their kinds (80, c1, a2, a3 here,
#     not 80, c0, a0, a1), and copies 24-bit LPCM samples as it gets them
#     (plain big-endian triples) instead of the grouped order of DVD LPCM, so ffmpeg's decoding
#     of that track is not the source signal; the reference is still ffmpeg's reading of it.
#   - dvdauthor rewrites two bytes of the last subpicture (its stop time), so its subpictures
#     are not spumux's byte for byte.
#   - copying the DTS track or decoding the LPCM track of ffmpeg-vob, ffmpeg complains about a
#     time stamp that does not increase; the output is still whole (-v fatal for those two, and
#     both are checked against what went in).
#
# KAVOTRIN_FIXTURES_ONLY=1 makes the streams and references, checks the references and stops
# before running kavotrin.
# Usage: multitrack_test.sh KAVOTRIN_BINARY
set -eEuo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND"' ERR
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
source "$here/lib.sh"
ps="$here/multitrack_ps.py"
use_tool "$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

ffquiet() { ffmpeg -nostdin -v fatal -y "$@"; }

# check NAME COMMAND...: COMMAND prints its problems; passes when it prints none and succeeds.
check() {
  local name=$1 out
  shift
  if out=$("$@" 2>&1); then pass; else fail "$name: ${out:-command failed}"; fi
}

echo "making the elementary streams and program streams"
size=352x288
video=(-f lavfi -i "testsrc=size=$size:rate=25:duration=3")
tone() { echo "sine=frequency=$1:sample_rate=48000:duration=3"; }
stereo1="aevalsrc=0.4*sin(2*PI*300*t)|0.3*sin(2*PI*500*t):s=48000:d=3"
stereo2="aevalsrc=0.4*sin(2*PI*310*t)|0.3*sin(2*PI*510*t):s=48000:d=3"
six="aevalsrc=0.1*sin(2*PI*100*t)|0.2*sin(2*PI*200*t)|0.3*sin(2*PI*300*t)|0.4*sin(2*PI*400*t)|0.5*sin(2*PI*500*t)|0.6*sin(2*PI*600*t):c=5.1(side):s=48000:d=3"

ff -f lavfi -i "$(tone 440)" -c:a mp2 -b:a 192k -f mp2 c0.mp2
ff -f lavfi -i "$(tone 880)" -c:a mp2 -b:a 128k -f mp2 c1.mp2
ff -f lavfi -i "$(tone 770)" -c:a libmp3lame -b:a 128k -f mp3 c2.mp3
ff -f lavfi -i "$(tone 660)" -ac 2 -c:a ac3 -b:a 192k -f ac3 a.ac3
ff -f lavfi -i "$(tone 550)" -ac 2 -c:a dca -strict -2 -b:a 768k -f dts a.dts
# The LPCM sources as samples, to check ffmpeg's decoding of each track against.
ff -f lavfi -i "$stereo1" -f s16le stereo1.s16le
ff -f lavfi -i "$stereo1" -f s16be stereo1.lpcm
ff -f lavfi -i "$stereo2" -c:a pcm_s24le -f s24le stereo2.s24le
ff -f lavfi -i "$stereo2" -c:a pcm_s24be -f s24be stereo2.lpcm
ff -f lavfi -i "$six" -f s16le six.s16le
# MPEG-2 video for mplex, with the sequence end code it needs to keep the last picture.
ff "${video[@]}" -c:v mpeg2video -bf 2 -b:v 1M -f mpeg2video v.m2v
printf '\x00\x00\x01\xb7' >>v.m2v
ff -f lavfi -i "testsrc=size=$size:rate=25:duration=3" -c:v mpeg1video -b:v 1M -f mpeg1video v.m1v

# The video is encoded in each muxing run, so that its packets carry time stamps.
ff "${video[@]}" -i c0.mp2 -i c1.mp2 -i c2.mp3 -i a.ac3 -i a.dts -f lavfi -i "$stereo1" \
  -map 0 -map 1 -map 2 -map 3 -map 4 -map 5 -map 6 -c:v mpeg2video -bf 2 -b:v 1M -c:a copy \
  -c:a:5 pcm_dvd -sample_fmt:a:5 s16 -f vob ffmpeg-vob.vob
cp ffmpeg-vob.vob ffmpeg-vob-end.vob
printf '\x00\x00\x01\xb9' >>ffmpeg-vob-end.vob
ff "${video[@]}" -i a.ac3 -i c0.mp2 -f lavfi -i "$stereo1" -f lavfi -i "$stereo2" -f lavfi -i "$six" \
  -map 0 -map 1 -map 2 -map 3 -map 4 -map 5 -c:v mpeg2video -bf 2 -b:v 1M -c:a copy \
  -c:a:2 pcm_dvd -sample_fmt:a:2 s16 -c:a:3 pcm_dvd -sample_fmt:a:3 s32 \
  -c:a:4 pcm_dvd -sample_fmt:a:4 s16 -f dvd ffmpeg-dvd.vob

# Subpictures: a flat box, and a finely striped one whose subpicture needs several packets.
ff -f lavfi -i "color=c=black@0.0:s=$size,format=rgba,drawbox=x=40:y=200:w=200:h=40:color=red@1:t=fill" \
  -frames:v 1 sub1.png
ff -f lavfi -i "color=c=black@0.0:s=$size,format=rgba,drawbox=x=60:y=60:w=120:h=30:color=yellow@1:t=fill" \
  -frames:v 1 sub3.png
python3 - <<'EOF'
import struct, zlib
w, h = 352, 288
colours = [b'\0\0\0\0', b'\xff\xff\xff\xff', b'\0\0\0\xff', b'\xff\0\0\xff']
rows = b''.join(b'\0' + b''.join(colours[0 if y < 180 or y > 270 else 1 + ((x // 3 + y // 2) * 7 // 5) % 3]
                                 for x in range(w)) for y in range(h))
def chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))
open('sub2.png', 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0))
                             + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))
EOF
cat >subs0.xml <<'EOF'
<subpictures format="PAL">
  <stream>
    <spu start="00:00:00.20" end="00:00:01.00" image="sub1.png"/>
    <spu start="00:00:01.20" end="00:00:02.40" image="sub2.png"/>
  </stream>
</subpictures>
EOF
cat >subs1.xml <<'EOF'
<subpictures format="PAL">
  <stream>
    <spu start="00:00:00.50" end="00:00:02.00" image="sub3.png" force="yes"/>
  </stream>
</subpictures>
EOF
ff "${video[@]}" -i a.ac3 -f lavfi -i "$stereo1" -map 0 -map 1 -map 2 -c:v mpeg2video -bf 2 -b:v 1M \
  -c:a:0 copy -c:a:1 pcm_dvd -sample_fmt:a:1 s16 -f dvd dvd-base.vob
# logged LOG COMMAND...: runs a chatty tool, showing its messages only when it fails.
logged() {
  local log=$1
  shift
  "$@" 2>"$log" || { cat "$log"; return 1; }
}
logged spumux0.log spumux -m dvd -s 0 subs0.xml <dvd-base.vob >spumux0.vob
logged spumux1.log spumux -m dvd -s 1 subs1.xml <spumux0.vob >spumux.vob
logged dvdauthor.log env VIDEO_FORMAT=PAL dvdauthor -o dvd -t spumux.vob
logged dvdauthor.log env VIDEO_FORMAT=PAL dvdauthor -o dvd -T
cp dvd/VIDEO_TS/VTS_01_1.VOB dvdauthor.vob

mplex -v 0 -f 8 -L 48000:2:16,48000:2:24 -o mplex-dvd.vob v.m2v a.ac3 c0.mp2 stereo1.lpcm stereo2.lpcm
ff -i v.m1v -i c0.mp2 -i c1.mp2 -map 0 -map 1 -map 2 -c copy -f mpeg ffmpeg-mpeg1.mpg

fixtures=(ffmpeg-vob ffmpeg-vob-end ffmpeg-dvd spumux dvdauthor mplex-dvd ffmpeg-mpeg1)
file_of() { if [ -f "$1.mpg" ]; then echo "$1.mpg"; else echo "$1.vob"; fi; }

# field NAME KEY N: field N of stream KEY in NAME.tsv (1 key, 2 extension, 3 ffprobe's id,
# 4 bits, 5 channels, 6 sample rate, 7 packets; "-" when not known).
field() { awk -v key="$2" -v n="$3" '$1 == key { print $n }' "$1.tsv"; }

# decodes NAME FILE FORMAT: ffmpeg decodes FILE without a word on its error output.
decodes() {
  local errors
  if errors=$(ffmpeg -nostdin -v error -f "$3" -i "$2" -f null - 2>&1) && [ -z "$errors" ]; then pass
  else fail "$1: $2 does not decode: $errors"; fi
}
demuxer_of() {
  case $1 in m1v | m2v) echo mpegvideo ;; mp2 | mp3) echo mp3 ;; *) echo "$1" ;; esac
}

echo "making the references with ffmpeg and checking them"
for name in "${fixtures[@]}"; do
  in=$(file_of "$name")
  mkdir -p "ref-$name"
  check "$name: walk against ffprobe" python3 "$ps" info "$in" "$name"
  while read -r key ext id bits _; do
    ref="ref-$name/$key"
    case $ext in
      m1v) ff -i "$in" -map "0:i:$id" -c copy -f mpeg1video "$ref.$ext" ;;
      m2v) ff -i "$in" -map "0:i:$id" -c copy -f mpeg2video "$ref.$ext" ;;
      mp2 | ac3) ff -i "$in" -map "0:i:$id" -c copy -f "$ext" "$ref.$ext" ;;
      mp3) ff -i "$in" -map "0:i:$id" -c copy -f mp3 -write_xing 0 -id3v2_version 0 "$ref.$ext" ;;
      dts) ffquiet -i "$in" -map "0:i:$id" -c copy -f dts "$ref.$ext" ;;
      sub) ff -i "$in" -map "0:i:$id" -c copy -f data "$ref.$ext" ;;
      wav) ffquiet -i "$in" -map "0:i:$id" -c:a "pcm_s${bits}le" -f "s${bits}le" "$ref.pcm" ;;
      *) continue ;; # padding, navigation
    esac
    if [ "$ext" = wav ]; then
      [ -s "$ref.pcm" ] && pass || fail "$name $key: ffmpeg decoded no samples"
    else
      same "$name $key: ffmpeg's copy against the packets" "$ref.$ext" "$ref.payload"
      [ "$ext" = sub ] || decodes "$name $key reference" "$ref.$ext" "$(demuxer_of "$ext")"
    fi
  done <"$name.tsv"
done
# What went in, where the muxer copied it or encoded it without loss.
for name in ffmpeg-vob ffmpeg-vob-end; do
  same "$name c0" ref-$name/c0.mp2 c0.mp2
  same "$name c1" ref-$name/c1.mp2 c1.mp2
  same "$name 80" ref-$name/80.ac3 a.ac3
  same "$name 88" ref-$name/88.dts a.dts
  same "$name a0" ref-$name/a0.pcm stereo1.s16le
done
same "ffmpeg-dvd 80" ref-ffmpeg-dvd/80.ac3 a.ac3
same "ffmpeg-dvd a0" ref-ffmpeg-dvd/a0.pcm stereo1.s16le
same "ffmpeg-dvd a1" ref-ffmpeg-dvd/a1.pcm stereo2.s24le
# Six channels: ffmpeg's decoding is the source, channel by channel, and so are the carried
# samples themselves (16 bits big-endian, interleaved in the source's order).
same "ffmpeg-dvd a2" ref-ffmpeg-dvd/a2.pcm six.s16le
dd if=ref-ffmpeg-dvd/a2.payload of=a2.swapped conv=swab status=none
same "ffmpeg-dvd a2 carried samples" a2.swapped six.s16le
for name in spumux dvdauthor; do
  same "$name 80" ref-$name/80.ac3 a.ac3
  same "$name a0" ref-$name/a0.pcm stereo1.s16le
  for key in 20 21; do
    [ -s ref-$name/$key.sub ] && pass || fail "$name: no subpicture stream $key"
  done
done
[ "$(field spumux 20 7)" -gt 2 ] && pass || fail "spumux: no subpicture spans packets"
# mplex numbers the audio streams in input order across their kinds: 80, c1, a2, a3.
same "mplex-dvd e0" ref-mplex-dvd/e0.m2v v.m2v
same "mplex-dvd 80" ref-mplex-dvd/80.ac3 a.ac3
same "mplex-dvd c1" ref-mplex-dvd/c1.mp2 c0.mp2
same "mplex-dvd a2" ref-mplex-dvd/a2.pcm stereo1.s16le
same "mplex-dvd a3 carried samples" ref-mplex-dvd/a3.payload stereo2.lpcm
same "ffmpeg-mpeg1 e0" ref-ffmpeg-mpeg1/e0.m1v v.m1v
same "ffmpeg-mpeg1 c1" ref-ffmpeg-mpeg1/c1.mp2 c1.mp2

echo "the streams, as ffprobe sees them (packets: the demuxer's own, one per PES packet):"
for name in "${fixtures[@]}"; do cat "$name.txt"; done

if [ "${KAVOTRIN_FIXTURES_ONLY:-0}" = 1 ]; then
  echo "KAVOTRIN_FIXTURES_ONLY=1: kavotrin not run"
  trap - ERR
  finish
  exit
fi

# check_output NAME KEY FILE: FILE is kavotrin's output for stream KEY of NAME.
check_output() {
  local name=$1 key=$2 file=$3 ref="ref-$1/$2" ext
  ext=$(field "$name" "$key" 2)
  case $ext in
    wav)
      check "$name $key: $file" python3 "$ps" wav "$file" "$ref.pcm" \
        "$(field "$name" "$key" 5)" "$(field "$name" "$key" 6)" "$(field "$name" "$key" 4)"
      decodes "$name $key" "$file" wav ;;
    sub)
      ff -i "${file%.sub}.idx" -map 0:s -c copy -f data "$file.units"
      same "$name $key: units read back from the .idx" "$file.units" "$ref.sub"
      rm -f "$file.units" ;;
    *)
      same "$name $key" "$file" "$ref.$ext"
      decodes "$name $key" "$file" "$(demuxer_of "$ext")" ;;
  esac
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
  while read -r key ext _; do
    case $ext in - | bin) continue ;; esac # padding, navigation: no file required (see below)
    expected+=("out-$key.$ext")
    [ "$ext" = sub ] && expected+=("out-$key.idx")
    if [ -f "all-$name/out-$key.$ext" ]; then
      check_output "$name" "$key" "all-$name/out-$key.$ext"
    else
      fail "$name --all: no out-$key.$ext; written: $(ls "all-$name" | tr '\n' ' ')"
    fi
  done <"$name.tsv"
  # Anything else written must be a .bin of a stream that is there, holding its payload.
  for file in "all-$name"/*; do
    [ -e "$file" ] || continue
    base=${file##*/}
    # grep reads the whole list: with -q it could stop early, and printf's SIGPIPE would fail
    # the pipeline under pipefail.
    if printf '%s\n' "${expected[@]}" | grep -xF "$base" >/dev/null; then continue; fi
    key=${base#out-}
    key=${key%.bin}
    if [ "$base" = "out-$key.bin" ] && [ -f "ref-$name/$key.payload" ]; then
      same "$name --all $base" "$file" "ref-$name/$key.payload"
    else
      fail "$name --all: unexpected file $base"
    fi
  done

  echo "$name: --list=json"
  status=0
  "$bin" --list=json "$in" >list.json 2>err.txt || status=$?
  [ $status = 0 ] && [ ! -s err.txt ] && pass || fail "$name --list: status $status, $(head -c 300 err.txt)"
  check "$name --list: json.tool" python3 -m json.tool list.json
  check "$name --list" python3 "$ps" list list.json "$name.info"
done

# classic NAME AUDIO: the three-name call with --video=e0 --audio=AUDIO; the outputs equal the
# references and the end rule holds: status 0 with an end code at the end, otherwise status 1
# after writing everything, with exactly pos=<size> and EOF on stderr.
classic() {
  local name=$1 audio=$2 in status=0 size ext
  in=$(file_of "$name")
  ext=$(field "$name" "$audio" 2)
  echo "$name: --video=e0 --audio=$audio"
  "$bin" --video=e0 --audio="$audio" -q "$in" "classic-$name.video" "classic-$name-$audio.$ext" \
    >out.txt 2>err.txt || status=$?
  if [ "$(cat "$name.end")" = yes ]; then
    [ $status = 0 ] && [ ! -s err.txt ] && pass || fail "$name classic: status $status, $(head -c 300 err.txt)"
  else
    size=$(stat -c %s "$in")
    printf 'pos=%s\nEOF\n' "$size" | cmp -s - err.txt && [ $status = 1 ] && pass ||
      fail "$name classic: status $status, stderr $(head -c 300 err.txt), want 1 and pos=$size EOF"
  fi
  [ ! -s out.txt ] && pass || fail "$name classic: -q printed $(head -c 300 out.txt)"
  check_output "$name" e0 "classic-$name.video"
  check_output "$name" "$audio" "classic-$name-$audio.$ext"
}
classic ffmpeg-vob c1
classic ffmpeg-vob c2
classic ffmpeg-vob 80
classic ffmpeg-vob 88
classic ffmpeg-vob a0
classic ffmpeg-vob-end 80
classic ffmpeg-dvd a1
classic ffmpeg-dvd a2
classic dvdauthor 80
classic mplex-dvd a3
classic mplex-dvd c1
classic ffmpeg-mpeg1 c1

trap - ERR
finish
