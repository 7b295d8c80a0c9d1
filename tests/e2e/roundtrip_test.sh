#!/usr/bin/env bash
# Round trips through independent encoders and muxers: ffmpeg encodes a test pattern to MPEG-1
# video and a tone to MPEG-1 layer II, several muxers and settings multiplex them, kavotrin
# splits each result, and the outputs must be the elementary streams that went in, byte for
# byte, and decode without an error.
#
# What the muxers keep whole (found out by trying):
#   - ffmpeg -f mpeg, -f vcd (-c copy): both streams whole; no end code is written, so the
#     split ends with the end-of-input report and status 1 after complete outputs.
#   - mplex -f 0 / -f 1: both streams whole when the video ends with a sequence end code
#     (without one it drops the last picture); writes the end code, status 0.
#   - ffmpeg -target pal-vcd re-encodes whatever it is given, so nothing that went in comes
#     out as it was: that one is compared with ffmpeg's own stream copy of the muxed file.
#   - ffmpeg -f vob, -f dvd (MPEG-2 program streams, MPEG-2 video): both streams whole, no
#     end code; an AC-3 track in private stream 1 is passed over.
#   - mencoder -of mpeg, remuxing with -ovc copy -oac copy: format=mpeg1 and xvcd write MPEG-1
#     padding packets that are nothing but 0xff bytes (no 0x0f byte); format=pes2 writes bare
#     PES packets with no pack header at all. mencoder drops or cuts frames at the ends, so
#     these are compared with ffmpeg's stream copy of the muxed file. Only format=mpeg1 writes
#     the end code.
# Usage: roundtrip_test.sh KAVOTRIN_BINARY
set -u
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
use_tool "$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1


# Elementary streams: VCD-sized video ending with a sequence end code, two tones.
ff -f lavfi -i testsrc=size=352x288:rate=25 -t 3 -c:v mpeg1video -b:v 1150k -f mpeg1video v.m1v
printf '\x00\x00\x01\xb7' >>v.m1v
ff -f lavfi -i sine=frequency=440:sample_rate=44100:duration=3 -c:a mp2 -b:a 224k -f mp2 a.mp2
ff -f lavfi -i sine=frequency=880:sample_rate=44100:duration=3 -c:a mp2 -b:a 128k -f mp2 a2.mp2

# decodes NAME FILE FORMAT: ffmpeg decodes FILE without a word on its error output.
decodes() {
  local errors
  errors=$(ffmpeg -nostdin -v error -f "$3" -i "$2" -f null - 2>&1)
  if [ $? = 0 ] && [ -z "$errors" ]; then pass; else fail "$1: $2 does not decode: $errors"; fi
}

# split NAME MUXED END: splits MUXED; END is "end" (status 0, nothing on stderr) or "noend"
# (status 1 and exactly the end-of-input report).
split() {
  local name=$1 muxed=$2 end=$3
  "$bin" -q "$muxed" "$name.m1v" "$name.mp2" >out.txt 2>err.txt
  local status=$?
  if [ "$end" = end ]; then
    [ $status = 0 ] && [ ! -s err.txt ] && [ ! -s out.txt ] && pass || fail "$name: status $status, $(cat err.txt)"
  else
    printf 'pos=%s\nEOF\n' "$(stat -c %s "$muxed")" | cmp -s - err.txt && [ $status = 1 ] && pass ||
      fail "$name: status $status, stderr $(cat err.txt)"
  fi
  decodes "$name" "$name.m1v" mpegvideo
  decodes "$name" "$name.mp2" mp3
}

# roundtrip NAME END COMMAND...: muxes with COMMAND (writing NAME.mpg from v.m1v and a.mp2),
# splits, and compares with the elementary streams. VIDEO=file names another video input.
roundtrip() {
  local name=$1 end=$2 video=${VIDEO:-v.m1v}
  shift 2
  if ! "$@"; then
    fail "$name: the muxer failed"
    return
  fi
  split "$name" "$name.mpg" "$end"
  cmp -s "$name.m1v" "$video" && pass || fail "$name: video differs from the elementary stream"
  cmp -s "$name.mp2" a.mp2 && pass || fail "$name: audio differs from the elementary stream"
}

roundtrip ffmpeg-2048 noend ff -i v.m1v -i a.mp2 -c copy -f mpeg -packetsize 2048 ffmpeg-2048.mpg
roundtrip ffmpeg-1024-muxrate noend ff -i v.m1v -i a.mp2 -c copy -f mpeg -packetsize 1024 \
  -muxrate 4000000 ffmpeg-1024-muxrate.mpg
roundtrip ffmpeg-vcd-muxer noend ff -i v.m1v -i a.mp2 -c copy -f vcd ffmpeg-vcd-muxer.mpg
# A second audio stream (0xc1): its packets are passed over.
roundtrip ffmpeg-second-audio noend ff -i v.m1v -i a.mp2 -i a2.mp2 -map 0 -map 1 -map 2 -c copy \
  -f mpeg ffmpeg-second-audio.mpg
roundtrip mplex-generic end mplex -v 0 -f 0 -r 2000 -o mplex-generic.mpg v.m1v a.mp2
roundtrip mplex-vcd end mplex -v 0 -f 1 -o mplex-vcd.mpg v.m1v a.mp2
roundtrip mplex-second-audio end mplex -v 0 -f 0 -r 2000 -o mplex-second-audio.mpg v.m1v a.mp2 a2.mp2

# MPEG-2 program streams.
ff -f lavfi -i testsrc=size=720x576:rate=25 -t 3 -c:v mpeg2video -b:v 4M -f mpeg2video v2.m2v
ff -f lavfi -i sine=frequency=660:sample_rate=48000:duration=3 -c:a ac3 -b:a 192k -f ac3 a.ac3
VIDEO=v2.m2v roundtrip ffmpeg-vob noend ff -i v2.m2v -i a.mp2 -c copy -f vob ffmpeg-vob.mpg
VIDEO=v2.m2v roundtrip ffmpeg-dvd noend ff -i v2.m2v -i a.mp2 -c copy -f dvd ffmpeg-dvd.mpg
VIDEO=v2.m2v roundtrip ffmpeg-vob-with-ac3 noend ff -i v2.m2v -i a.mp2 -i a.ac3 -map 0 -map 1 -map 2 \
  -c copy -f vob ffmpeg-vob-with-ac3.mpg
"$bin" -v2 ffmpeg-vob-with-ac3.mpg /dev/null /dev/null 2>/dev/null | grep -q 'packet: stream_id=bd' && pass ||
  fail "ffmpeg-vob-with-ac3: no private stream 1 packet to pass over"

# The VCD target with padding packets (0xbe): re-encoded by ffmpeg, so compared with ffmpeg's
# own stream copy of the muxed file.
if ff -f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 \
  -t 3 -target pal-vcd target-vcd.mpg; then
  split target-vcd target-vcd.mpg noend
  ff -i target-vcd.mpg -map 0:v -c copy -f mpeg1video copy.m1v -map 0:a -c copy -f mp2 copy.mp2
  cmp -s target-vcd.m1v copy.m1v && pass || fail "target-vcd: video differs from ffmpeg's stream copy"
  cmp -s target-vcd.mp2 copy.mp2 && pass || fail "target-vcd: audio differs from ffmpeg's stream copy"
  "$bin" -v2 target-vcd.mpg /dev/null /dev/null 2>/dev/null | grep -q 'packet: stream_id=be' && pass ||
    fail "target-vcd: no padding packet to pass over"
else
  fail "target-vcd: ffmpeg -target pal-vcd failed"
fi

# mencoder, where it is installed (CI installs it).
if command -v mencoder >/dev/null; then
  for format in mpeg1 xvcd pes2; do
    name=mencoder-$format
    if ! mencoder -really-quiet ffmpeg-2048.mpg -ovc copy -oac copy -of mpeg -mpegopts \
      format=$format -o $name.mpg >/dev/null 2>&1; then
      fail "$name: mencoder failed"
      continue
    fi
    end=noend
    [ "$(tail -c 4 $name.mpg | od -An -tx1 | tr -d ' ')" = 000001b9 ] && end=end
    split "$name" "$name.mpg" "$end"
    # ffmpeg's own reading of the audio at the start of a bare PES file complains; the copy is
    # still the stream.
    ffmpeg -nostdin -v fatal -y -i $name.mpg -map 0:v -c copy -f mpeg1video copy.m1v \
      -map 0:a -c copy -f mp2 copy.mp2
    cmp -s $name.m1v copy.m1v && pass || fail "$name: video differs from ffmpeg's stream copy"
    cmp -s $name.mp2 copy.mp2 && pass || fail "$name: audio differs from ffmpeg's stream copy"
  done
  # The padding that is all stuffing is really there, and reads as a packet with no payload.
  "$bin" -v2 mencoder-mpeg1.mpg /dev/null /dev/null 2>/dev/null |
    grep -A1 'packet: stream_id=be' | grep -qx 'N=0' && pass ||
    fail "mencoder-mpeg1: no padding packet that is all stuffing"
  "$bin" -v2 mencoder-pes2.mpg /dev/null /dev/null 2>/dev/null | grep -q '^pack:' &&
    fail "mencoder-pes2: the file has pack headers after all" || pass
else
  echo "mencoder not found: its round trips are left out (apt-get install mencoder)"
fi

finish
