#!/usr/bin/env bash
# End-to-end runs of the real executable on real files: the sample round trip, the trace
# against checked-in expectations, the usage path, open failures, lost-output and same-file
# refusals, pipes, FIFOs and truncated input.
# Usage: cli_test.sh KAVOTRIN_BINARY REPO_ROOT
set -u
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
use_tool "$1"
root=$(realpath "$2")
sample=$root/samples/sample.mpg
video_es=$root/samples/sample.m1v
audio_es=$root/samples/sample.mp2
data=$root/tests/data
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1


# check NAME STATUS STDOUT_FILE STDERR_TEXT -- COMMAND...
# Runs COMMAND and compares its status, standard output (with the file STDOUT_FILE, or
# nothing when it is "-") and standard error (with STDERR_TEXT) byte for byte.
check() {
  local name=$1 want_status=$2 want_out=$3 want_err=$4
  shift 5
  "$@" >out.txt 2>err.txt
  local status=$?
  local ok=1
  [ "$status" = "$want_status" ] || { echo "  $name: status $status, expected $want_status"; ok=0; }
  if [ "$want_out" = - ]; then want_out=/dev/null; fi
  cmp -s "$want_out" out.txt || { echo "  $name: stdout differs:"; head -c 400 out.txt; echo; ok=0; }
  printf '%s' "$want_err" | cmp -s - err.txt || { echo "  $name: stderr differs:"; head -c 400 err.txt; echo; ok=0; }
  if [ $ok = 1 ]; then pass; else fail "$name"; fi
}

# expect NAME COMMAND...: a plain assertion.
expect() {
  local name=$1
  shift
  if "$@"; then pass; else fail "$name"; fi
}

# is_prefix FILE WHOLE: FILE is non-empty and equals the start of WHOLE.
is_prefix() {
  [ -s "$1" ] && cmp -s "$1" <(head -c "$(stat -c %s "$1")" "$2")
}

nl=$'\n'
printf '\0\0\1\271' >end_code.bin
printf '\nKAVOTRIN V0.1, 93/10/28, MPEG File Splitter (splits an MPEG-1 system stream into its video and audio)\nUsage:   KAVOTRIN {options} systemin.mpg videoout.mpg audioout.mp2\nOptions: -vn verbose, level n\n         -q  quiet\n' >usage.txt

# --- usage path: wrong argument counts open nothing
check "no arguments" 0 usage.txt "" -- "$bin"
check "two file names" 0 usage.txt "" -- "$bin" "$sample" v.m1v
check "four file names" 0 usage.txt "" -- "$bin" "$sample" v.m1v a.mp2 extra
check "option after first file name" 0 usage.txt "" -- "$bin" "$sample" -q v.m1v a.mp2
check "lone dash is an empty option group" 0 usage.txt "" -- "$bin" - "$sample" v.m1v
expect "usage path creates no file" test ! -e v.m1v

# --- the sample round trip
check "quiet split of the sample" 0 - "" -- "$bin" -q "$sample" v.m1v a.mp2
expect "video equals the elementary stream" cmp -s v.m1v "$video_es"
expect "audio equals the elementary stream" cmp -s a.mp2 "$audio_es"
"$bin" "$sample" v2.m1v a2.mp2 >progress.txt 2>err.txt
expect "progress run succeeds quietly on stderr" test $? = 0 -a ! -s err.txt
expect "progress is V, A and . only" grep -qxE '[VA.]+' progress.txt
expect "progress has one character per packet" \
  test "$(wc -c <progress.txt)" = "$(grep -c 'packet: stream_id' "$data/sample_trace_v2.txt")"
expect "progress run splits the same" cmp -s v2.m1v "$video_es"
check "undefined option warns and the run goes on" 0 - "undefined option -x ignored$nl" -- \
  "$bin" -x -q "$sample" v.m1v a.mp2

# --- trace, into /dev/null outputs (character devices are never refused)
check "trace level 1" 0 "$data/sample_trace_v1.txt" "" -- "$bin" -v1 "$sample" /dev/null /dev/null
check "trace level 2" 0 "$data/sample_trace_v2.txt" "" -- "$bin" -v2 "$sample" /dev/null /dev/null

# --- open failures, in order; the message shows the name as given, % and all
check "missing input" 1 - "Input file missing.mpg not found$nl" -- "$bin" missing.mpg nv.m1v na.mp2
expect "missing input creates no output" test ! -e nv.m1v -a ! -e na.mp2
check "percent in a file name" 1 - "Input file 100%s%d.mpg not found$nl" -- \
  "$bin" '100%s%d.mpg' nv.m1v na.mp2
mkdir adir
check "directory as input" 1 - "Input file adir not found$nl" -- "$bin" adir nv.m1v na.mp2
check "video cannot be created" 1 - "Can't create video output file nodir/v.m1v$nl" -- \
  "$bin" "$sample" nodir/v.m1v na.mp2
expect "no audio file after a video failure" test ! -e na.mp2
check "audio cannot be created" 1 - "Can't create audio output file nodir/a.mp2$nl" -- \
  "$bin" "$sample" nv.m1v nodir/a.mp2
expect "video file remains, empty, after an audio failure" test -f nv.m1v -a ! -s nv.m1v

# --- refusing to overwrite the input or to merge the outputs
cp "$sample" in.mpg
ln in.mpg link.mpg
check "video output is the input" 1 - "Video output file in.mpg is the input file$nl" -- \
  "$bin" in.mpg in.mpg na.mp2
check "video output is a hard link to the input" 1 - "Video output file link.mpg is the input file$nl" -- \
  "$bin" -q in.mpg link.mpg na.mp2
ln -s in.mpg sym.mpg
check "video output is a symbolic link to the input" 1 - "Video output file sym.mpg is the input file$nl" -- \
  "$bin" -q in.mpg sym.mpg na.mp2
check "audio output is the input" 1 - "Audio output file ./in.mpg is the input file$nl" -- \
  "$bin" in.mpg nv.m1v ./in.mpg
expect "the input is untouched" cmp -s in.mpg "$sample"
expect "nothing created for the audio" test ! -e na.mp2
check "audio output is the video output" 1 - "Audio output file same.bin is the video output file$nl" -- \
  "$bin" in.mpg same.bin same.bin
check "audio output is the video output under another name" 1 - \
  "Audio output file ./same2.bin is the video output file$nl" -- "$bin" in.mpg same2.bin ./same2.bin

# --- lost output is never reported as success
check "video to a full disk" 1 - "Can't write video output file /dev/full: No space left on device$nl" -- \
  "$bin" -q "$sample" /dev/full a.mp2
check "audio to a full disk" 1 - "Can't write audio output file /dev/full: No space left on device$nl" -- \
  "$bin" -q "$sample" v.m1v /dev/full
# Both outputs fail only when they are closed (the small stream's payload stays in their
# buffers until then): both are reported, video first.
cat "$data/small.mpg" end_code.bin >small_end.mpg
full=": No space left on device$nl"
check "both outputs to a full disk" 1 - \
  "Can't write video output file /dev/full$full""Can't write audio output file /dev/full$full" -- \
  "$bin" -q small_end.mpg /dev/full /dev/full
"$bin" "$sample" v3.m1v a3.mp2 >/dev/full 2>err.txt
expect "progress to a full disk fails the run" test $? = 1
expect "and says why" test "$(cat err.txt)" = "Can't write standard output: No space left on device"
expect "while the outputs are complete" cmp -s v3.m1v "$video_es"

check "a fatal end, then an output that cannot take what was split before it" 1 - \
  "pos=3000${nl}EOF${nl}Can't write video output file /dev/full: No space left on device$nl" -- \
  sh -c "head -c 3000 '$sample' | '$bin' -q /dev/stdin /dev/full ca.mp2"
check "a fatal end and a full standard output are both reported" 1 - \
  "pos=100000${nl}EOF${nl}Can't write standard output: No space left on device$nl" -- \
  sh -c "head -c 100000 '$sample' | '$bin' /dev/stdin cv.m1v ca.mp2 >/dev/full"

"$bin" "$sample" v4.m1v a4.mp2 2>err.txt >&-
expect "closed standard output fails the run" test $? = 1
expect "and progress does not land in an output" cmp -s v4.m1v "$video_es"
expect "closed standard output is reported" test "$(cat err.txt)" = "Can't write standard output: Bad file descriptor"

# --- outputs that exist are truncated, not overwritten in place
cat "$sample" "$sample" >old_video.m1v
cp old_video.m1v old_audio.mp2
check "existing longer outputs" 0 - "" -- "$bin" -q "$sample" old_video.m1v old_audio.mp2
expect "an existing video file keeps no old tail" cmp -s old_video.m1v "$video_es"
expect "an existing audio file keeps no old tail" cmp -s old_audio.mp2 "$audio_es"
(umask 0002 && "$bin" -q "$sample" mode.m1v mode.mp2)
expect "new outputs get the permissions the umask leaves" test "$(stat -c %a mode.m1v mode.mp2)" = "664${nl}664"

# --- a regular file larger than the reader's block: payload runs lent across refills
# Five copies of the sample, the end code of all but the last one removed.
for _ in 1 2 3 4; do head -c -4 "$sample"; done >big.mpg
cat "$sample" >>big.mpg
for _ in 1 2 3 4 5; do cat "$video_es"; done >big.m1v
for _ in 1 2 3 4 5; do cat "$audio_es"; done >big.mp2
check "a file of several read blocks" 0 - "" -- "$bin" -q big.mpg bv.m1v ba.mp2
expect "several blocks: same video" cmp -s bv.m1v big.m1v
expect "several blocks: same audio" cmp -s ba.mp2 big.mp2

# --- the end of input without the end code, from a file, a pipe and a FIFO
head -c 100000 "$sample" >cut.mpg
check "truncated stream" 1 - "pos=100000${nl}EOF$nl" -- "$bin" -q cut.mpg cv.m1v ca.mp2
expect "truncated video is a prefix of the stream" is_prefix cv.m1v "$video_es"
expect "truncated audio is a prefix of the stream" is_prefix ca.mp2 "$audio_es"
cat "$sample" | "$bin" -q /dev/stdin pv.m1v pa.mp2
expect "pipe through /dev/stdin: status 0" test $? = 0
expect "pipe through /dev/stdin: same video" cmp -s pv.m1v "$video_es"
expect "pipe through /dev/stdin: same audio" cmp -s pa.mp2 "$audio_es"
check "truncated stream through a pipe reports the bytes read" 1 - "pos=100000${nl}EOF$nl" -- \
  sh -c "cat cut.mpg | '$bin' -q /dev/stdin pv.m1v pa.mp2"
: >empty.mpg
check "empty input" 1 - "pos=0${nl}EOF$nl" -- "$bin" -q empty.mpg ev.m1v ea.mp2
expect "empty input leaves empty outputs" test -f ev.m1v -a ! -s ev.m1v -a -f ea.mp2 -a ! -s ea.mp2
cat "$sample" "$sample" >twice.mpg
check "two streams joined: only the first is read" 0 - "" -- "$bin" -q twice.mpg jv.m1v ja.mp2
expect "two streams joined: video of the first" cmp -s jv.m1v "$video_es"
mkfifo fifo
# The writer gives up after a while, so that a failing run cannot leave it waiting forever.
timeout 20 sh -c 'cat "$1" >fifo' sh "$sample" &
check "FIFO input" 0 - "" -- "$bin" -q fifo fv.m1v fa.mp2
expect "FIFO input: same video" cmp -s fv.m1v "$video_es"
# On a terminal each progress character shows as its packet is reached: the writer holds back
# the rest of the stream until the first character has reached the terminal (script runs the
# tool on a pseudo-terminal and copies what it shows into typescript as it comes).
if command -v script >/dev/null; then
  mkfifo tty_fifo
  (
    head -c 3000 "$sample"
    shown=0
    for _ in $(seq 100); do
      if tail -n +2 typescript 2>/dev/null | grep -q '[VA.]'; then shown=1; break; fi
      sleep 0.1
    done
    echo $shown >shown.txt
    tail -c +3001 "$sample"
  ) >tty_fifo &
  # Standard error goes to a file: standard output alone decides.
  script -qfec "'$bin' tty_fifo tv.m1v ta.mp2 2>tty_err.txt" typescript </dev/null >/dev/null
  expect "terminal run succeeds" test $? = 0
  wait
  expect "progress shows on a terminal before the input ends" test "$(cat shown.txt)" = 1
  expect "terminal run splits the same" cmp -s tv.m1v "$video_es"
  expect "terminal run writes nothing on standard error" test ! -s tty_err.txt
  # --all on a terminal: a status line on standard error, redrawn in place, a last line when
  # done, and no progress characters. The input comes slowly, so that the line is drawn.
  for _ in 1 2 3 4 5 6 7 8; do cat "$data/small3.vob"; done >eight.vob
  script -qfec "sh -c 'for i in 1 2 3 4 5 6 7 8; do head -c 56320 \"\$0\"; sleep 0.05; done' eight.vob | '$bin' --all=tty_all - >tty_out.txt" status.txt </dev/null >/dev/null
  expect "--all on a terminal succeeds" test $? = 0
  expect "--all on a terminal: a status line redrawn in place" grep -qa $'\r  [0-9.]* KiB  ' status.txt
  expect "--all on a terminal: the last line says what was read" \
    grep -qa "440.0 KiB read in [0-9.]* s, " status.txt
  expect "--all on a terminal: no progress characters" test ! -s tty_out.txt
  "$bin" -q --all=ref8 eight.vob
  expect "--all on a terminal splits the same" cmp -s tty_all-e0.m2v ref8-e0.m2v
else
  echo "script not found: the terminal progress check is left out"
fi
check "a file named - in second place" 0 - "" -- "$bin" -q "$sample" - a.mp2
expect "the file called - holds the video" cmp -s ./- "$video_es"

# --- long options: help, version, refusals before any file is opened
vob=$data/small3.vob
"$bin" --help >help.txt 2>err.txt
expect "--help: status 0, nothing on stderr" test $? = 0 -a ! -s err.txt
expect "--help starts with a banner of what the tool reads" \
  test "$(head -n 2 help.txt)" = "$nl""KAVOTRIN V0.1, 93/10/28, MPEG File Splitter (splits MPEG program, system and transport streams into their elementary streams)"
expect "--help shows the three forms of the call" \
  test "$(grep -c '^ *\(Usage:\)\? *kavotrin {options}' help.txt)" = 3
expect "--help lists the long options" grep -q -- '--all=PREFIX' help.txt
expect "--help names transport streams" grep -q 'transport stream' help.txt
printf 'KAVOTRIN V0.1, 93/10/28\n' >version.txt
check "--version" 0 version.txt "" -- "$bin" --version
check "a malformed stream ID" 1 - \
  "Option --video: xyz is not a stream ID (hexadecimal 00 to ff, with or without 0x) or a PID (0 to 1fff)$nl" -- \
  "$bin" --video=xyz "$vob" lv.m2v la.mp2
expect "a malformed stream ID creates no file" test ! -e lv.m2v -a ! -e la.mp2
check "a PID is no stream ID of a program stream" 1 - \
  "Option --video: 1ff is not a stream ID of a program stream (00 to ff)$nl" -- \
  "$bin" --video=1ff "$vob" lv.m2v la.mp2
expect "a PID for a program stream creates no file" test ! -e lv.m2v -a ! -e la.mp2
check "--all with two file names" 1 - "Option --all takes one file name, the input; 2 given$nl" -- \
  "$bin" --all=lt "$vob" extra
expect "--all with two file names creates no file" test ! -e lt-e0.m2v
check "an unknown long option ends the run before any file is made" 1 - \
  "unrecognized option '--fast'$nl" -- "$bin" --fast -q "$sample" uv.m1v ua.mp2
expect "an unknown long option creates no file" test ! -e uv.m1v -a ! -e ua.mp2
check "a misspelt long option gets the name it is nearest to" 1 - \
  "unrecognized option '--lsit' (did you mean --list?)$nl" -- "$bin" --lsit "$sample"

# --- --all and the three-name call on a DVD-style stream
check "--all on a VOB" 0 - "" -- "$bin" -q --all=t "$vob"
expect "--all writes the four streams" test -s t-e0.m2v -a -s t-c0.mp2 -a -s t-80.ac3 -a -s t-a0.wav
check "--video and --audio choose the streams" 1 - "pos=$(stat -c %s "$vob")${nl}EOF$nl" -- \
  "$bin" -q --video=0xE0 --audio=80 "$vob" cv.m2v ca.ac3
expect "the chosen video is --all's" cmp -s cv.m2v t-e0.m2v
expect "the chosen audio is --all's" cmp -s ca.ac3 t-80.ac3
# Two VOBs joined with cat, through a pipe: every file twice over, the WAV's samples too.
cat "$vob" "$vob" | "$bin" -q --all=j /dev/stdin
expect "joined VOBs: status 0" test $? = 0
expect "joined VOBs: the video twice" cmp -s j-e0.m2v <(cat t-e0.m2v t-e0.m2v)
expect "joined VOBs: the samples twice" \
  cmp -s <(tail -c +45 j-a0.wav) <(tail -c +45 t-a0.wav; tail -c +45 t-a0.wav)
# A WAV into a pipe cannot be sized at the end: its sizes are the largest.
# Its header is not rewritten, which a pipe would refuse: the run ends as on a file (status 1
# and the note of a VOB without an end code), with no write failure.
"$bin" -q --audio=a0 "$vob" /dev/null /dev/stdout 2>piped.err | cat >piped.wav
expect "a piped WAV: the status of the VOB" test "${PIPESTATUS[0]}" = 1
expect "a piped WAV: no write failure" test "$(cat piped.err)" = "pos=$(stat -c %s "$vob")${nl}EOF"
expect "a piped WAV says 0xffffffff for its sizes" \
  test "$(od -An -tx1 -j4 -N4 piped.wav | tr -d ' ')$(od -An -tx1 -j40 -N4 piped.wav | tr -d ' ')" = ffffffffffffffff
expect "a piped WAV holds the same samples" cmp -s <(tail -c +45 piped.wav) <(tail -c +45 t-a0.wav)
head -c 20000 "$vob" >cut.vob
"$bin" -q --all=c cut.vob 2>err.txt
expect "--all on a cut VOB: status 1" test $? = 1
expect "--all on a cut VOB: one line says where" grep -qx 'Input ends inside a packet of stream [0-9a-f][0-9a-f]: [0-9]* of its [0-9]* bytes are there' err.txt
expect "--all on a cut VOB: the video so far" is_prefix c-e0.m2v t-e0.m2v
# A refused file is its stream's loss alone: the stream is passed over, the others written,
# and the status is 1.
cp "$vob" t-e0.m2v
check "--all refuses to write over its input" 1 - \
  "Output file t-e0.m2v is the input file; stream e0 is passed over$nl" -- \
  "$bin" -q --all=t t-e0.m2v
expect "--all leaves its input as it was" cmp -s t-e0.m2v "$vob"
expect "--all writes the other streams beside the input" cmp -s t-80.ac3 ca.ac3
"$bin" -q --all=t "$vob"
# The audio's name is a link to the video's file: a name --all makes is never followed.
ln -s s-e0.m2v s-c0.mp2
check "--all refuses to write two streams into one file" 1 - \
  "Output file s-c0.mp2 is a symbolic link: not followed; stream c0 is passed over$nl" -- \
  "$bin" -q --all=s "$vob"
expect "--all writes them whole after refusing a file" cmp -s s-80.ac3 t-80.ac3
expect "--all writes the link's target once, with its own stream" cmp -s s-e0.m2v t-e0.m2v
# A link planted at a name to come points elsewhere: nothing is created or truncated there.
printf 'keep' >victim.txt
ln -s victim.txt p-e0.m2v
ln -s absent.txt p-80.ac3
check "--all follows no symbolic link" 1 - \
  "Output file p-e0.m2v is a symbolic link: not followed; stream e0 is passed over${nl}Output file p-80.ac3 is a symbolic link: not followed; stream 80 is passed over$nl" -- \
  "$bin" -q --all=p "$vob"
expect "--all leaves a link's target as it was" test "$(cat victim.txt)" = keep
expect "--all creates no file where a dangling link points" test ! -e absent.txt
expect "--all writes the streams without a link" cmp -s p-c0.mp2 t-c0.mp2
# A hard link makes two names one file: the second stream may not go there too.
: >h-e0.m2v
ln h-e0.m2v h-c0.mp2
check "--all refuses two streams in one file through a hard link" 1 - \
  "Output file h-c0.mp2 is the output file h-e0.m2v too; stream c0 is passed over$nl" -- \
  "$bin" -q --all=h "$vob"
expect "--all writes the first stream into the linked file" cmp -s h-e0.m2v t-e0.m2v
expect "--all writes the streams after the clash" cmp -s h-a0.wav t-a0.wav
check "--all into a folder that is not there" 1 - \
  "Can't create output file nodir/t-e0.m2v: No such file or directory; stream e0 is passed over${nl}Can't create output file nodir/t-c0.mp2: No such file or directory; stream c0 is passed over${nl}Can't create output file nodir/t-80.ac3: No such file or directory; stream 80 is passed over${nl}Can't create output file nodir/t-a0.wav: No such file or directory; stream a0 is passed over$nl" -- \
  "$bin" -q --all=nodir/t "$vob"

# --- --all and --list: the input as other tools take it, and where the files go
mkdir -p outdir
check "--all into a folder: the input's name before the IDs" 0 - "" -- "$bin" -q --all=outdir "$vob"
expect "--all into a folder writes outdir/small3-ID.EXT" \
  test -s outdir/small3-e0.m2v -a -s outdir/small3-80.ac3 -a ! -e outdir/-e0.m2v
check "--all into a folder that is not there, from standard input" 1 - \
  "Can't create output file newdir/stdin-e0.m2v: No such file or directory; stream e0 is passed over${nl}Can't create output file newdir/stdin-c0.mp2: No such file or directory; stream c0 is passed over${nl}Can't create output file newdir/stdin-80.ac3: No such file or directory; stream 80 is passed over${nl}Can't create output file newdir/stdin-a0.wav: No such file or directory; stream a0 is passed over$nl" -- \
  sh -c "\"\$0\" -q --all newdir/ - <\"\$1\"" "$bin" "$vob"
mkdir -p newdir
"$bin" -q --all newdir/ - <"$vob"
expect "the value of --all as the next argument, - for standard input" cmp -s newdir/stdin-e0.m2v outdir/small3-e0.m2v
"$bin" --list - <"$vob" >stdin_list.txt
expect "--list - reads standard input" grep -q '^-: MPEG-2 program stream' stdin_list.txt
check "--list of a folder says so" 1 - "Input file adir is a directory$nl" -- "$bin" --list adir
check "--list of a missing file says why" 1 - \
  "Can't open input file missing.vob: No such file or directory$nl" -- "$bin" --list missing.vob
check "--streams chooses what --all writes" 0 - "" -- "$bin" -q --all=ch --streams=80,e0 "$vob"
expect "--streams: those streams and no other" test -s ch-80.ac3 -a -s ch-e0.m2v -a ! -e ch-c0.mp2 -a ! -e ch-a0.wav
check "--streams with a stream the input does not hold" 1 - \
  "Stream 81 is not in the input (it holds e0 video mpeg2video, c0 audio mp2, 80 audio ac3, a0 audio pcm_dvd)$nl" -- \
  "$bin" -q --all=cm --streams 81 "$vob"
check "--audio with a stream the input does not hold" 1 - \
  "pos=$(stat -c %s "$vob")${nl}EOF${nl}Stream 81 is not in the input (it holds e0 video mpeg2video, c0 audio mp2, 80 audio ac3, a0 audio pcm_dvd): ma.ac3 is empty$nl" -- \
  "$bin" -q --audio 81 "$vob" mv.m2v ma.ac3
expect "the video is written all the same" cmp -s mv.m2v outdir/small3-e0.m2v

# --- --list
"$bin" --list "$vob" >list.txt 2>err.txt
expect "--list: status 0, nothing on stderr" test $? = 0 -a ! -s err.txt
expect "--list: the header line" grep -q "^$vob: MPEG-2 program stream, $(stat -c %s "$vob") bytes, " list.txt
expect "--list: the streams in order of first appearance" \
  test "$(sed -n 's/^  \([0-9a-f][0-9a-f]\)  .*/\1/p' list.txt | tr '\n' ' ')" = "e0 c0 80 a0 be "
"$bin" -v1 --list=json "$vob" >list.json
expect "--list=json: trace lines come first" test "$(head -c 8 list.json)" = "system: "
if command -v python3 >/dev/null; then
  cp "$vob" 'odd "name"\.vob'
  "$bin" --list=json 'odd "name"\.vob' >odd.json
  expect "--list=json parses, a quote and a backslash in the name" python3 -c '
import json, sys
j = json.load(open(sys.argv[1]))
assert j["input"] == sys.argv[2] and j["format"] == "mpeg2-ps", j
assert [s["id"] for s in j["streams"]] == ["e0", "c0", "80", "a0", "be"]' odd.json 'odd "name"\.vob'
  # A name with a byte that is no UTF-8: the JSON gives it back as the same bytes.
  cp "$vob" "$(printf 'latin\377.vob')"
  mkdir -p latin
  "$bin" --list=json --all=latin/ "$(printf 'latin\377.vob')" >latin.json
  expect "--list=json names a file with byte 0xff that is there" python3 -c "import json,os,sys; j=json.load(open(sys.argv[1])); assert os.path.exists(os.fsencode(j['input']))" latin.json
  expect "--list=json names the files --all wrote, byte 0xff and all" python3 -c '
import json, os, sys
j = json.load(open(sys.argv[1]))
files = [s["file"] for s in j["streams"] if "file" in s]
assert len(files) == 4 and all(os.path.exists(os.fsencode(f)) for f in files), files' latin.json
fi
# A PREFIX with a newline: the text listing still gives each stream one line.
"$bin" --list --all="$(printf 'two\nlines')" "$vob" >nl_list.txt
expect "--list: a newline in a file name is escaped" \
  test "$(grep -c '^  ' nl_list.txt)" = 5 -a "$(grep -c -- '-> two\\nlines-' nl_list.txt)" = 4

# --- standard input that is a socket: /dev/stdin cannot be opened again (ENXIO), so its
# descriptor is read as it is; one that reads nothing says why
if command -v python3 >/dev/null; then
  cat >on_socket.py <<'PY'
import socket, subprocess, sys, threading
# on_socket.py CONNECTED|UNCONNECTED INPUT COMMAND...: runs COMMAND with a socket on its
# standard input, which carries INPUT's bytes when connected.
data = open(sys.argv[2], "rb").read()
if sys.argv[1] == "CONNECTED":
    ours, theirs = socket.socketpair()
    def send():
        try:
            ours.sendall(data)
            ours.shutdown(socket.SHUT_WR)
        except OSError:
            pass  # the command stopped reading
    writer = threading.Thread(target=send)
    writer.start()
else:
    theirs, writer = socket.socket(), None
status = subprocess.run(sys.argv[3:], stdin=theirs, timeout=60).returncode
theirs.close()
if writer:
    ours.shutdown(socket.SHUT_RDWR)
    writer.join()
sys.exit(status)
PY
  "$bin" --list - <"$vob" | sed 's/^-:/\/dev\/stdin:/' >stdin_list_named.txt
  check "--list /dev/stdin on a socket" 0 stdin_list_named.txt "" -- \
    python3 on_socket.py CONNECTED "$vob" "$bin" --list /dev/stdin
  check "the three-name call on /dev/stdin on a socket" 0 - "" -- \
    python3 on_socket.py CONNECTED "$sample" "$bin" -q /dev/stdin sv.m1v sa.mp2
  expect "the three-name call on a socket: same video" cmp -s sv.m1v "$video_es"
  check "--list of an unconnected socket says why" 1 - \
    "Can't read input file /dev/stdin: Transport endpoint is not connected$nl" -- \
    python3 on_socket.py UNCONNECTED "$vob" "$bin" --list /dev/stdin
  check "--list - of an unconnected socket says why" 1 - \
    "Can't read input file -: Transport endpoint is not connected$nl" -- \
    python3 on_socket.py UNCONNECTED "$vob" "$bin" --list -
fi

# --- a transport stream: the trace pins its lines, and the split ends at a packet boundary
check "transport stream trace level 1" 0 "$data/small_ts_trace_v1.txt" "" -- \
  "$bin" -v1 "$data/small.ts" /dev/null /dev/null
check "transport stream trace level 2" 0 "$data/small_ts_trace_v2.txt" "" -- \
  "$bin" -v2 "$data/small.ts" /dev/null /dev/null
head -c 5000 "$data/small.ts" >cut.ts
check "a transport stream cut inside a packet" 1 - \
  "Input ends inside a transport packet at byte 4888: 112 of its 188 bytes are there$nl""Stream 0101 is not in the input (it holds 0100 video mpeg2video): tca.mp2 is empty$nl" -- \
  "$bin" -q cut.ts tcv.m2v tca.mp2
cat "$data/small.ts" | "$bin" -q /dev/stdin tpv.m2v tpa.mp2
expect "a transport stream through a pipe" test $? = 0 -a -s tpv.m2v -a -s tpa.mp2
expect "a cut transport stream: the video so far" is_prefix tcv.m2v tpv.m2v

# --- a read error is no end of the input: reading /proc/self/mem at offset 0 fails, since
# nothing is mapped there
if [ -r /proc/self/mem ]; then
  check "a read error, three-name call" 1 - "Can't read input file /proc/self/mem: Input/output error$nl" -- \
    "$bin" -q /proc/self/mem rv.m1v ra.mp2
  check "a read error, --all" 1 - "Can't read input file /proc/self/mem: Input/output error$nl" -- \
    "$bin" -q --all=r /proc/self/mem
fi

finish
