#!/usr/bin/env bash
# Today's codecs in the streams today's muxers make, and what the tool says when a stream or
# the input is not what was asked for: end-to-end runs of the binary, each compared with what
# ffmpeg and ffprobe make of the same file.
#
# Debian packages (CI installs them): ffmpeg python3 gstreamer1.0-tools
#   gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
#   gstreamer1.0-plugins-ugly gstreamer1.0-libav
# (base: videotestsrc, audiotestsrc, audioconvert; good: aacparse; bad: mpegpsmux, h264parse,
# voaacenc; ugly: x264enc; libav: avenc_aac)
#
# The streams (64x48, one second):
#   vob-h264, vob-hevc, vob-mpeg4   ffmpeg -f vob with libx264 (ffmpeg puts it on stream e2),
#                                   libx265 and mpeg4 (on e0), MP2 on c0
#   vob-mpeg2                       ffmpeg -f vob: MPEG-2 video (e0), MP2 (c0)
#   gst-ps                          GStreamer's mpegpsmux: x264enc (e0) and AAC (c0), with the
#                                   program stream map that names their codecs
#   ts-m2ts                         ffmpeg -f mpegts -mpegts_m2ts_mode 1: H.264 (1011), AAC
#                                   (1100) as stream type 0x06 with no descriptor, so that
#                                   only its first bytes tell it is AAC
#   ts-aac                          ffmpeg -f mpegts: H.264 (0100), AAC (0101), 32 kHz stereo
#   ts-h264                         ffmpeg -f mpegts: H.264 (0100), AAC (0101), 48 kHz mono
#   ts-audio                        ffmpeg -f mpegts -vn: MP2 alone (0100)
#   ts-twoprog                      ffmpeg -f mpegts, two programs: 1 = H.264 (0100) + MP2
#                                   (0101); 2 = H.264 (0102) + MP2 (0103), started 0.5 s and
#                                   0.7 s later with -itsoffset, so that each program has
#                                   time stamps of its own
#   not-mpeg.mp4, not-mpeg.mkv      ffmpeg's MP4 and Matroska muxers
#
# The references: ffmpeg's stream copy of each stream out of the muxed file (-f h264, hevc,
# m4v, mpeg2video, mp2, adts); the codec names, stream IDs, PIDs, sample rates, channels,
# programs and first time stamps from ffprobe. What the fixtures were made to have (the stream
# ID ffmpeg chose, the program stream map, the stream type of the m2ts AAC) is checked first, so
# that a muxer that changes its ways is noticed rather than tested past.
#
# Quirks of the muxers met on the way (ffmpeg 5.1, GStreamer 1.22):
#   - ffmpeg -f vob gives H.264 the stream ID e2 (e0 for the other video codecs) and writes no
#     end code, so the three-name call ends with pos=/EOF on it; mpegpsmux writes one.
#   - ffprobe's id of a program stream's stream is 0x100 plus its stream ID (0x1e2).
#   - ffmpeg's m2ts mode moves the PIDs to 1011 (video) and 1100 (audio) and writes AAC as
#     stream type 0x06 without a descriptor; plain -f mpegts writes 0x0f.
# Usage: codecs_test.sh KAVOTRIN_BINARY
set -eEuo pipefail
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND"' ERR
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
source "$here/lib.sh"
tsp="$here/ts_packets.py"
use_tool "$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# probe FILE: ffprobe's streams of FILE as lines "ID TYPE CODEC RATE CHANNELS", the ID written
# as kavotrin writes it: a program stream's stream ID (ffprobe says 0x1e2 for e2), a transport
# stream's PID as four hex digits; RATE and CHANNELS are - for video.
probe() {
  ffprobe -v error -of json -show_entries format=format_name:stream=id,codec_type,codec_name,sample_rate,channels "$1" |
    python3 -c '
import json, sys
d = json.load(sys.stdin)
ts = d["format"]["format_name"] == "mpegts"
for s in d["streams"]:
    i = int(s["id"], 16)
    pid = f"{i:04x}" if ts else f"{i & 0xff:02x}"
    print(pid, s["codec_type"], s["codec_name"], s.get("sample_rate", "-"), s.get("channels", "-"))'
}
# probed FILE TYPE N: field N (1 ID, 3 codec, 4 rate, 5 channels) of FILE's first stream of TYPE.
# awk reads to the end, so that python3 never writes into a closed pipe.
probed() { probe "$1" | awk -v t="$2" -v n="$3" '$2 == t && !done { print $n; done = 1 }'; }
# holds FILE: the streams as the tool's messages name them: "0100 video h264, 0101 audio aac".
holds() { probe "$1" | awk '{ printf "%s%s %s %s", (NR > 1 ? ", " : ""), $1, $2, $3 }'; }
# listed LISTING ID KEY: KEY of stream ID in a --list=json output, "absent" when not listed.
listed() {
  python3 -c '
import json, sys
d = json.load(open(sys.argv[1]))
s = [s for s in d["streams"] if s["id"] == sys.argv[2]]
print(s[0].get(sys.argv[3], "absent") if s else "absent")' "$@"
}
# files DIR: the names in DIR, on one line.
files() { (cd "$1" && ls | tr '\n' ' '); }
# Without -q grep reads the whole list (ffmpeg's SIGPIPE would fail the pipeline).
have_encoder() { ffmpeg -hide_banner -encoders 2>/dev/null | grep " $1 " >/dev/null; }

video=(-f lavfi -i "testsrc=size=64x48:rate=25:duration=1")
tone() { echo "sine=frequency=$1:sample_rate=${2:-48000}:duration=1"; }
x264=(-pix_fmt yuv420p -c:v libx264 -preset veryfast)
x265=(-pix_fmt yuv420p -c:v libx265 -preset veryfast -x265-params log-level=error)

# --- program streams from ffmpeg -f vob with H.264, HEVC and MPEG-4 video ---------------------
# vob_codec NAME EXT COPY_FORMAT ID ENCODER_ARGS...: ffmpeg puts the video on stream ID (as
# ffprobe reads it); --list=json names its codec as ffprobe does; --all writes it to
# PREFIX-ID.EXT and the MP2 to PREFIX-c0.mp2, and nothing else, each equal to ffmpeg's stream
# copy.
vob_codec() {
  local name=$1 ext=$2 format=$3 id=$4 vid codec
  shift 4
  echo "$name: -f vob with $*"
  ff "${video[@]}" -f lavfi -i "$(tone 440)" "$@" -c:a mp2 -f vob "$name.vob"
  vid=$(probed "$name.vob" video 1)
  codec=$(probed "$name.vob" video 3)
  is "$name: the stream ffmpeg put the video on" "$vid" "$id"
  ff -i "$name.vob" -map 0:v -c copy -f "$format" "ref-$name.$ext" \
    -map 0:a -c copy -f mp2 "ref-$name.mp2"
  run list --list=json "$name.vob"
  quietly "$name --list=json" list
  is "$name --list=json: codec of $vid" "$(listed list.out "$vid" codec)" "$codec"
  is "$name --list=json: codec of c0" "$(listed list.out c0 codec)" "$(probed "$name.vob" audio 3)"
  mkdir "all-$name"
  run all -q --all="all-$name/o" "$name.vob"
  quietly "$name --all" all
  is "$name --all: the files" "$(files "all-$name")" "o-c0.mp2 o-$vid.$ext "
  same "$name --all: video" "all-$name/o-$vid.$ext" "ref-$name.$ext"
  same "$name --all: audio" "all-$name/o-c0.mp2" "ref-$name.mp2"
}
vob_codec vob-h264 h264 h264 e2 "${x264[@]}"
if have_encoder libx265; then
  vob_codec vob-hevc hevc hevc e0 "${x265[@]}"
else
  echo "ffmpeg has no libx265: the HEVC program stream is left out"
fi
vob_codec vob-mpeg4 m4v m4v e0 -c:v mpeg4

# --- GStreamer's mpegpsmux: H.264 and AAC, named by its program stream map -------------------
have_gst() { gst-inspect-1.0 "$1" >/dev/null 2>&1; }
aacenc=
for element in avenc_aac voaacenc fdkaacenc; do
  if have_gst "$element"; then aacenc=$element; break; fi
done
if have_gst mpegpsmux && have_gst x264enc && have_gst h264parse && have_gst aacparse &&
  [ -n "$aacenc" ]; then
  echo "gst-ps: mpegpsmux with x264enc and $aacenc"
  gst-launch-1.0 -q videotestsrc num-buffers=25 \
    ! video/x-raw,format=I420,width=64,height=48,framerate=25/1 ! x264enc ! h264parse \
    ! mpegpsmux name=m ! filesink location=gst-ps.mpg \
    audiotestsrc num-buffers=20 ! audio/x-raw,rate=48000,channels=1 ! audioconvert ! "$aacenc" \
    ! aacparse ! m. >gst.log 2>&1 || { cat gst.log; fail "gst-ps: gst-launch-1.0 failed"; }
  # The map is there (a packet with stream ID bc), and ffprobe finds H.264 on e0, AAC on c0.
  python3 -c 'import sys; sys.exit(b"\0\0\1\xbc" not in open(sys.argv[1], "rb").read())' \
    gst-ps.mpg && pass || fail "gst-ps: mpegpsmux wrote no program stream map"
  is "gst-ps: the streams ffprobe finds" "$(holds gst-ps.mpg)" "e0 video h264, c0 audio aac"
  ff -i gst-ps.mpg -map 0:v -c copy -f h264 ref-gst-ps.h264 -map 0:a -c copy -f adts ref-gst-ps.aac
  run list --list=json gst-ps.mpg
  quietly "gst-ps --list=json" list
  is "gst-ps --list=json: codec of e0" "$(listed list.out e0 codec)" "$(probed gst-ps.mpg video 3)"
  is "gst-ps --list=json: codec of c0" "$(listed list.out c0 codec)" "$(probed gst-ps.mpg audio 3)"
  mkdir all-gst-ps
  run all -q --all=all-gst-ps/o gst-ps.mpg
  quietly "gst-ps --all" all
  is "gst-ps --all: the files" "$(files all-gst-ps)" "o-c0.aac o-e0.h264 "
  same "gst-ps --all: video" all-gst-ps/o-e0.h264 ref-gst-ps.h264
  same "gst-ps --all: audio" all-gst-ps/o-c0.aac ref-gst-ps.aac
else
  echo "mpegpsmux, x264enc, h264parse, aacparse or an AAC encoder not found: the GStreamer program stream is left out"
fi

# --- transport streams: AAC that only its first bytes name, and its header facts --------------
# stream_fact FILE PID EXPRESSION: ts_packets.py's reading of FILE says EXPRESSION of the PMT
# entry s of PID (its stream_type and descriptor tags).
stream_fact() {
  python3 "$tsp" walk "$1" >walk.json
  python3 -c 'import json, sys; s = json.load(open(sys.argv[1]))["streams"][sys.argv[2]]; sys.exit(0 if eval(sys.argv[3]) else 1)' \
    walk.json "$2" "$3" && pass || fail "$1 $2: not so: $3"
}
echo "ts-m2ts: -f mpegts -mpegts_m2ts_mode 1 with H.264 and AAC"
ff "${video[@]}" -f lavfi -i "$(tone 440 44100)" "${x264[@]}" -c:a aac -b:a 64k \
  -f mpegts -mpegts_m2ts_mode 1 ts-m2ts.m2ts
apid=$(probed ts-m2ts.m2ts audio 1)
vpid=$(probed ts-m2ts.m2ts video 1)
stream_fact ts-m2ts.m2ts "$apid" "s['stream_type'] == 6 and s['descriptors'] == []"
ff -i ts-m2ts.m2ts -map 0:a -c copy -f adts ref-ts-m2ts.aac -map 0:v -c copy -f h264 ref-ts-m2ts.h264
run list --list=json ts-m2ts.m2ts
quietly "ts-m2ts --list=json" list
is "ts-m2ts --list=json: codec of $apid" "$(listed list.out "$apid" codec)" "$(probed ts-m2ts.m2ts audio 3)"
is "ts-m2ts --list=json: stream_type of $apid" "$(listed list.out "$apid" stream_type)" 6
mkdir all-ts-m2ts
run all -q --all=all-ts-m2ts/o ts-m2ts.m2ts
quietly "ts-m2ts --all" all
is "ts-m2ts --all: the files" "$(files all-ts-m2ts)" "o-$vpid.h264 o-$apid.aac "
same "ts-m2ts --all: audio" "all-ts-m2ts/o-$apid.aac" ref-ts-m2ts.aac
same "ts-m2ts --all: video" "all-ts-m2ts/o-$vpid.h264" ref-ts-m2ts.h264

echo "ts-aac: -f mpegts with H.264 and 32 kHz stereo AAC"
ff "${video[@]}" -f lavfi -i "$(tone 440 32000)" "${x264[@]}" -c:a aac -ac 2 -b:a 64k -f mpegts ts-aac.ts
apid=$(probed ts-aac.ts audio 1)
stream_fact ts-aac.ts "$apid" "s['stream_type'] == 0x0f"
run list --list=json ts-aac.ts
quietly "ts-aac --list=json" list
is "ts-aac --list=json: codec of $apid" "$(listed list.out "$apid" codec)" "$(probed ts-aac.ts audio 3)"
is "ts-aac --list=json: sample_rate of $apid" "$(listed list.out "$apid" sample_rate)" "$(probed ts-aac.ts audio 4)"
is "ts-aac --list=json: channels of $apid" "$(listed list.out "$apid" channels)" "$(probed ts-aac.ts audio 5)"


# --- a stream asked for that is not there ----------------------------------------------------
# says NAME EXPECTED_STATUS EXPECTED_STDERR: the last run ended with that status and said
# exactly that on standard error (lines joined by \n), and nothing on standard output.
nl=$'\n'
says() {
  local err
  err=$(cat run.err)
  [ "$status" = "$2" ] && [ "$err" = "$3" ] && [ ! -s run.out ] && pass ||
    fail "$1: status $status (expected $2), stderr '$err', expected '$3', stdout $(head -c 200 run.out)"
}
echo "ts-h264: streams asked for that are not there"
ff "${video[@]}" -f lavfi -i "$(tone 440)" "${x264[@]}" -c:a aac -f mpegts ts-h264.ts
held=$(holds ts-h264.ts)
vpid=$(probed ts-h264.ts video 1)
apid=$(probed ts-h264.ts audio 1)
is "ts-h264: the streams ffprobe finds" "$held" "0100 video h264, 0101 audio aac"
ff -i ts-h264.ts -map 0:v -c copy -f h264 ref-ts-h264.h264 -map 0:a -c copy -f adts ref-ts-h264.aac
# PIDs 0x256 and 0x257, not 256 and 257 in decimal: IDs are hexadecimal.
run run -q --video=256 --audio=257 ts-h264.ts v a
says "ts-h264 --video=256 --audio=257" 1 \
  "Stream 0256 is not in the input (it holds $held): v is empty${nl}Stream 0257 is not in the input (it holds $held): a is empty"
[ -f v ] && [ ! -s v ] && [ -f a ] && [ ! -s a ] && pass || fail "ts-h264 --video=256 --audio=257: v and a are not there, empty"
rm -f v a
# A program stream's video stream ID is a PID like any other here; the audio is still the
# default, the first audio stream.
run run -q --video=e0 ts-h264.ts v a
says "ts-h264 --video=e0" 1 "Stream 00e0 is not in the input (it holds $held): v is empty"
same "ts-h264 --video=e0: the default audio" a ref-ts-h264.aac
rm -f v a
# c0 is PID 0x00c0 in a transport stream, not the default audio stream c0 of a program stream:
# no "same stream" refusal.
run run -q --video=c0 ts-h264.ts v a
says "ts-h264 --video=c0" 1 "Stream 00c0 is not in the input (it holds $held): v is empty"
same "ts-h264 --video=c0: the default audio" a ref-ts-h264.aac
rm -f v a
run run -q --video="$vpid" --audio="$apid" ts-h264.ts v a
says "ts-h264 --video=$vpid --audio=$apid" 0 ""
same "ts-h264 --video=$vpid: video" v ref-ts-h264.h264
same "ts-h264 --audio=$apid: audio" a ref-ts-h264.aac
rm -f v a

echo "vob-mpeg2: an audio stream asked for that is not there"
ff "${video[@]}" -f lavfi -i "$(tone 440)" -c:v mpeg2video -c:a mp2 -f vob vob-mpeg2.vob
held=$(holds vob-mpeg2.vob)
is "vob-mpeg2: the streams ffprobe finds" "$held" "e0 video mpeg2video, c0 audio mp2"
ff -i vob-mpeg2.vob -map 0:v -c copy -f mpeg2video ref-vob-mpeg2.m2v
# ffmpeg writes no end code: the run ends with pos= (all of the file read) and EOF first.
run run -q --audio=81 vob-mpeg2.vob v a
says "vob-mpeg2 --audio=81" 1 \
  "pos=$(stat -c %s vob-mpeg2.vob)${nl}EOF${nl}Stream 81 is not in the input (it holds $held): a is empty"
same "vob-mpeg2 --audio=81: the video" v ref-vob-mpeg2.m2v
rm -f v a

echo "ts-audio: a transport stream without video"
ff -f lavfi -i "$(tone 440)" -vn -c:a mp2 -f mpegts ts-audio.ts
held=$(holds ts-audio.ts)
is "ts-audio: the streams ffprobe finds" "$held" "0100 audio mp2"
ff -i ts-audio.ts -map 0:a -c copy -f mp2 ref-ts-audio.mp2
run run -q ts-audio.ts v a
says "ts-audio, three names" 1 "The first program has no video stream (the input holds $held): v is empty"
same "ts-audio, three names: the audio" a ref-ts-audio.mp2
rm -f v a

# --- not an MPEG multiplex at all ------------------------------------------------------------
# not_mpeg FILE WHAT FFPROBE_FORMAT: ffprobe reads FILE as FFPROBE_FORMAT; --list, --all and
# both together refuse it as WHAT, with status 1, and make no file.
not_mpeg() {
  local file=$1 what=$2 format=$3 expected
  is "$file: ffprobe's format" "$(ffprobe -v error -show_entries format=format_name -of default=nw=1:nk=1 "$file")" "$format"
  expected="Input file $file is not an MPEG program, system or transport stream (it looks like $what)"
  mkdir "refused-$file"
  run run --list "$file"
  says "$file --list" 1 "$expected"
  run run --all="refused-$file/o" "$file"
  says "$file --all" 1 "$expected"
  run run --all="refused-$file/" --list=json "$file"
  says "$file --all --list=json" 1 "$expected"
  is "$file --all: the files made" "$(files "refused-$file")" ""
}
echo "not-mpeg: MP4 and Matroska"
ff "${video[@]}" -f lavfi -i "$(tone 440)" "${x264[@]}" -c:a aac not-mpeg.mp4
ff "${video[@]}" -f lavfi -i "$(tone 440)" "${x264[@]}" -c:a aac not-mpeg.mkv
not_mpeg not-mpeg.mp4 MP4 "mov,mp4,m4a,3gp,3g2,mj2"
not_mpeg not-mpeg.mkv Matroska "matroska,webm"
# The three-name call reads any input as a program stream, as it always has: it must only end
# in an orderly way.
run run -q not-mpeg.mp4 v a
[ "$status" = 0 ] || [ "$status" = 1 ] && pass || fail "not-mpeg.mp4, three names: status $status"
rm -f v a


# --- two programs, each with time stamps of its own --------------------------------------------
echo "ts-twoprog: two programs, the second started later"
ff "${video[@]}" -f lavfi -i "$(tone 440)" \
  -itsoffset 0.5 -f lavfi -i "smptebars=size=64x48:rate=25:duration=1" \
  -itsoffset 0.7 -f lavfi -i "$(tone 660)" -map 0 -map 1 -map 2 -map 3 "${x264[@]}" -c:a mp2 \
  -program title=a:st=0:st=1 -program title=b:st=2:st=3 -f mpegts ts-twoprog.ts
ffprobe -v error -fflags +nofillin+noparse -of json -show_entries \
  'packet=stream_index,pts:stream=index,id,codec_type:program=program_num:program_stream=index' \
  ts-twoprog.ts >twoprog-probe.json
run list --list=json ts-twoprog.ts
quietly "ts-twoprog --list=json" list
# Per stream, ffprobe's first packet (in file order) against the first of its own program's
# video: start_ms within 1 ms. The programs must be apart by far more than that, or the check
# could not tell the right program's video from the other's.
check_start() {
  python3 - twoprog-probe.json list.out <<'PY'
import json, sys
probe, listing = json.load(open(sys.argv[1])), json.load(open(sys.argv[2]))
first = {}
for p in probe['packets']:
    first.setdefault(p['stream_index'], p['pts'])
streams = {s['index']: s for s in probe['streams']}
listed = {s['id']: s for s in listing['streams']}
problems, video_first = [], {}
for program in probe['programs']:
    members = [streams[m['index']] for m in program['streams']]
    video = [s for s in members if s['codec_type'] == 'video'][0]
    video_first[program['program_num']] = first[video['index']]
    for s in members:
        pid = f"{int(s['id'], 16):04x}"
        expected = (first[s['index']] - first[video['index']]) / 90
        got = listed.get(pid, {}).get('start_ms')
        if got is None or abs(got - expected) > 1:
            problems.append(f'{pid}: start_ms {got}, ffprobe says {expected:.1f}')
        if listed.get(pid, {}).get('program') != program['program_num']:
            problems.append(f"{pid}: program {listed.get(pid, {}).get('program')}, ffprobe says {program['program_num']}")
if len(video_first) != 2 or video_first[2] - video_first[1] < 300 * 90:
    problems.append(f'the programs start too close together to tell apart: {video_first}')
print('\n'.join(problems))
sys.exit(1 if problems else 0)
PY
}
out=$(check_start 2>&1) && pass || fail "ts-twoprog --list=json: $out"
for pid in 0102 0103; do
  format=$(probe ts-twoprog.ts | awk -v p="$pid" '$1 == p { print ($2 == "video" ? "h264" : "mp2") }')
  ff -i ts-twoprog.ts -map "0:i:0x$pid" -c copy -f "$format" "ref-twoprog-$pid.$format"
done
is "ts-twoprog: program 2 as ffprobe finds it" \
  "$(python3 -c 'import json, sys; d = json.load(open(sys.argv[1])); s = {s["index"]: s["id"] for s in d["streams"]}; print(" ".join(s[m["index"]] for p in d["programs"] if p["program_num"] == 2 for m in p["streams"]))' twoprog-probe.json)" \
  "0x102 0x103"
mkdir program2 streams0102
run all -q --all=program2/o --program=2 ts-twoprog.ts
quietly "ts-twoprog --all --program=2" all
is "ts-twoprog --all --program=2: the files" "$(files program2)" "o-0102.h264 o-0103.mp2 "
same "ts-twoprog --all --program=2: 0102" program2/o-0102.h264 ref-twoprog-0102.h264
same "ts-twoprog --all --program=2: 0103" program2/o-0103.mp2 ref-twoprog-0103.mp2
run all -q --all=streams0102/o --streams=0102 ts-twoprog.ts
quietly "ts-twoprog --all --streams=0102" all
is "ts-twoprog --all --streams=0102: the files" "$(files streams0102)" "o-0102.h264 "
same "ts-twoprog --all --streams=0102" streams0102/o-0102.h264 ref-twoprog-0102.h264

# --- command-line conventions ----------------------------------------------------------------
echo "command line: --all out/ - from standard input, a misspelt option"
mkdir stdin-out
status=0
"$bin" -q --all stdin-out/ - <vob-mpeg2.vob >run.out 2>run.err || status=$?
says "--all stdin-out/ - <vob-mpeg2.vob" 0 ""
ff -i vob-mpeg2.vob -map 0:a -c copy -f mp2 ref-vob-mpeg2.mp2
is "--all stdin-out/ -: the files" "$(files stdin-out)" "stdin-c0.mp2 stdin-e0.m2v "
same "--all stdin-out/ -: video" stdin-out/stdin-e0.m2v ref-vob-mpeg2.m2v
same "--all stdin-out/ -: audio" stdin-out/stdin-c0.mp2 ref-vob-mpeg2.mp2
run run --lsit vob-mpeg2.vob
says "--lsit" 1 "unrecognized option '--lsit' (did you mean --list?)"

trap - ERR
finish
