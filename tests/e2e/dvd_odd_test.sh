#!/usr/bin/env bash
# DVD titles dvdauthor cannot make, split with --title (and --angle) and listed, against what
# the builder says each title plays, ffmpeg's stream copy of those packs and of the sources,
# lsdvd's and mplayer's reading of the disc.
#
# Debian packages (CI installs them): ffmpeg dvdauthor lsdvd mplayer python3; genisoimage for
# the ISO image (left out, with a message, where it is missing)
#
# The disc (dvd_odd_titles.py make: dvdauthor's disc of one title set, its IFO tables and, for
# the angles, its VOB rewritten; the title VOBs cut in two files inside a cell):
#   title 1  reorder  cells of three VOBs played 3, 1, 2
#   title 2  repeat   cells 1, 2 and cell 1 again, a chapter at each
#   title 3  angles   intro, an angle block of two cells interleaved in units of 2, 2 and 1
#                     VOBUs (a different pattern and tone on each angle), outro; 2 angles
#
# The references, none from the tool:
#   - the record (disc.json): the sector ranges each title and angle plays, in play order, the
#     source of each cell, the chapters' cells and times (from the cells' playback times);
#   - lsdvd -x -Oy: the titles' angles, chapters, cells and their sectors as the record says;
#   - mplayer -dumpstream dvd://N [-dvdangle A]: the record's packs without the navigation
#     packs (mplayer writes none), byte for byte;
#   - ffmpeg's stream copy (video to mpeg2video, audio to ac3) of the record's packs: the same
#     as the sources' copies end to end in play order; ffprobe's frame counts of the sources
#     for where each chapter starts in the video written;
#   - the record's packs' video PES packets, counted by the builder.
#
# The checks, per title and angle (no --angle: the first): --all's status 0 and no word on
# standard error; its files (PREFIX-e0.m2v, PREFIX-80.ac3 as the IFO gives no language, the
# chapters file, no other); the video and audio byte-equal to ffmpeg's copies; the chapters
# file's times those of the frames before each chapter; --list=json's video packets. For the
# disc: --list=json's titles (angles, cells, chapters); --angle=3 of title 3: status 1, a line
# that names angles 1 and 2, no file. An ISO image of the disc (genisoimage -dvd-video): title
# 3, angle 2 as from the folder.
#
# Quirks of the tools met on the way (ffmpeg 5.1, dvdauthor 0.7.2, lsdvd 0.17, MPlayer 1.5):
#   - ffmpeg's copy of the AC-3 of packs whose stamps go back (each cell starts its own clock)
#     complains of a DTS that does not increase; the output is whole (checked against the
#     sources): -v fatal there.
#   - lsdvd times a chapter by summing the cells from its first to the next chapter's, the
#     angle cells of a block included: title 3's chapter 2 is 6 s to it, 3 s played.
#   - mplayer -dumpstream leaves out the navigation packs and follows an angle by the DSI's
#     next VOBU; libdvdread joins the VOB files for both.
# Usage: dvd_odd_test.sh KAVOTRIN_BINARY
set -u
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND"' ERR
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
source "$here/lib.sh"
use_tool "$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
odd() { python3 "$here/dvd_odd_titles.py" "$@"; }
# field TITLE ANGLE KEY: the record's KEY of the title's angle, one value a line
field() {
  python3 -c 'import json, sys
t = json.load(open("disc.json"))["titles"][int(sys.argv[1]) - 1]
for v in t["plays"][sys.argv[2]][sys.argv[3]]: print(v)' "$@"
}

echo "making the disc"
odd make . || { fail "the builder"; finish; exit; }
lsdvd -x -Oy disc >lsdvd.txt 2>lsdvd.err
problems=$(odd lsdvd disc.json lsdvd.txt) && pass || fail "lsdvd's reading of the disc: $problems"
grep -q 'CHECK_VALUE' lsdvd.err && fail "libdvdread's checks under lsdvd: $(grep CHECK_VALUE lsdvd.err | head -3)" || pass

# The sources' copies and frame counts.
for s in $(python3 -c 'import json
print(" ".join(sorted({s for t in json.load(open("disc.json"))["titles"] for p in t["plays"].values() for s in p["sources"]})))'); do
  ff -i "$s.mpg" -map 0:v -c copy -f mpeg2video "$s.m2v"
  ff -i "$s.mpg" -map 0:a -c copy -f ac3 "$s.ac3"
  ffprobe -v error -select_streams v -count_frames -show_entries stream=nb_read_frames -of default=nw=1:nk=1 "$s.mpg" >"$s.frames"
done

# title, angle (- for none given), the angle that plays
rows=(
  "1 - 1"
  "2 - 1"
  "3 1 1"
  "3 2 2"
  "3 - 1"
)
for row in "${rows[@]}"; do
  read -r t a play <<<"$row"
  name=t$t-a$a
  angle=()
  [ "$a" = - ] || angle=(--angle="$a")
  echo "title $t, angle $a"
  # The references.
  odd packs disc.json disc "$t" "$play" "$name.vob"
  odd packs disc.json disc "$t" "$play" "$name.nonav.vob" --no-nav
  ff -i "$name.vob" -map 0:v -c copy -f mpeg2video "$name.m2v"
  ffmpeg -nostdin -v fatal -y -i "$name.vob" -map 0:a -c copy -f ac3 "$name.ac3"
  mapfile -t sources < <(field "$t" "$play" sources)
  cat "${sources[@]/%/.m2v}" | cmp -s - "$name.m2v" && pass ||
    fail "$name: ffmpeg's video of the packs is not that of ${sources[*]}"
  cat "${sources[@]/%/.ac3}" | cmp -s - "$name.ac3" && pass ||
    fail "$name: ffmpeg's audio of the packs is not that of ${sources[*]}"
  mplayer -really-quiet -nosound -novideo -dumpstream "dvd://$t" -dvd-device disc -dvdangle "$play" \
    -dumpfile "$name.mplayer.vob" >"$name.mplayer.log" 2>&1 || true
  same "$name: mplayer's dump against the packs" "$name.mplayer.vob" "$name.nonav.vob"
  # The chapters: after the frames of the pieces before them, as the cells' playback times say.
  chapters=$(python3 -c 'import json, sys
plays = json.load(open("disc.json"))["titles"][int(sys.argv[1]) - 1]["plays"][sys.argv[2]]
frames = [int(open(s + ".frames").read()) for s in plays["sources"]]
for i, (piece, start) in enumerate(zip(plays["chapter_pieces"], plays["chapter_starts"])):
    n = sum(frames[:piece - 1])
    if abs(n / 25 - start) > 0.0005:
        sys.exit(f"chapter {i + 1}: {start} s by the cells, {n} frames before it")
    print("CHAPTER%02d=%02d:%02d:%06.3f" % (i + 1, n // 90000, n // 1500 % 60, n % 1500 / 25))' "$t" "$play") &&
    pass || fail "$name: $chapters"
  # The tool.
  mkdir "$name"
  run "$name/all" -q --title="$t" "${angle[@]}" --all="$name/out" disc
  quietly "$name: --all" "$name/all"
  is "$name: the files of --all" "$(cd "$name" && ls out* | LC_ALL=C sort | tr '\n' ' ')" "out-80.ac3 out-e0.m2v out.chapters.txt "
  [ -f "$name/out-e0.m2v" ] && same "$name: the video" "$name/out-e0.m2v" "$name.m2v"
  [ -f "$name/out-80.ac3" ] && same "$name: the audio" "$name/out-80.ac3" "$name.ac3"
  if [ -f "$name/out.chapters.txt" ]; then
    is "$name: the chapters' times" "$(grep -v NAME "$name/out.chapters.txt")" "$chapters"
  fi
  run "$name/list" --title="$t" "${angle[@]}" --list=json disc
  got=$(python3 -c 'import json, sys
print(sum(s["packets"] for s in json.load(open(sys.argv[1]))["streams"] if s["id"] == "e0"))' "$name/list.out" 2>&1)
  is "$name: --list=json's video packets (status $status)" "$got" "$(odd video-packets "$name.vob")"
done
cmp -s t3-a1.m2v t3-a2.m2v && fail "the two angles' video is the same" || pass

echo "the disc's listing"
run disc-list --list=json disc
got=$(python3 -c 'import json, sys
for t in json.load(open(sys.argv[1]))["titles"]: print(t["title"], t["angles"], t["cells"], len(t["chapters"]))' disc-list.out 2>&1)
expected=$(python3 -c 'import json
for t in json.load(open("disc.json"))["titles"]: print(t["title"], t["angles"], len(t["cells"]), t["chapters"])')
is "--list=json: title, angles, cells, chapters (status $status)" "$got" "$expected"

echo "an angle the title does not have"
mkdir none
run none/all -q --title=3 --angle=3 --all=none/out disc
is "--angle=3: the status" "$status" 1
[ "$(wc -l <none/all.err)" = 1 ] && grep -Eiq 'angles?\b.*\b1\b.*\b2\b' none/all.err && pass ||
  fail "--angle=3: no one line naming angles 1 and 2: $(head -c 300 none/all.err)"
is "--angle=3: the files" "$(ls none | grep -v '^all\.' | tr '\n' ' ')" ""

if command -v genisoimage >/dev/null; then
  echo "an ISO image"
  genisoimage -quiet -dvd-video -V ODD -o disc.iso disc 2>iso.err || fail "genisoimage: $(head -c 300 iso.err)"
  mkdir iso
  run iso/all -q --title=3 --angle=2 --all=iso/out disc.iso
  quietly "the ISO: --all" iso/all
  same "the ISO: the video" iso/out-e0.m2v t3-a2.m2v
  same "the ISO: the audio" iso/out-80.ac3 t3-a2.ac3
else
  echo "genisoimage not found: the ISO image is left out (apt-get install genisoimage)"
fi

echo "a scrambled title"
# CSS marks each scrambled PES packet in its PES_scrambling_control bits: set them in one
# video pack of the title set's first VOB, which title 1 plays (a copy of the disc), as an
# encrypted disc read without keys gives them.
cp -r disc css
python3 - css/VIDEO_TS/VTS_01_1.VOB <<'PY'
import sys
path = sys.argv[1]
data = bytearray(open(path, 'rb').read())
for at in range(0, len(data), 2048):
    if data[at + 14:at + 18] == b'\x00\x00\x01\xe0':
        data[at + 20] |= 0x10
        break
open(path, 'wb').write(data)
PY
mkdir css-out
for t in 1; do
  run css-out/t$t -q --title=$t --all=css-out/t$t css
  is "scrambled title $t: the status" "$status" 1
  grep -q "^Title $t of css is scrambled (CSS)" css-out/t$t.err && pass ||
    fail "scrambled title $t: no line saying so: $(head -c 300 css-out/t$t.err)"
done

echo "damaged IFO files"
# Cut short, a table past the end: libdvdread has freed such a table twice. A disc whose
# VIDEO_TS.IFO is damaged is refused with one line; one whose title set's IFO is, lists its
# titles as not read, and refuses to read them.
cut_ifo() {
  rm -rf cut
  cp -r disc cut
  for ext in IFO BUP; do head -c 3000 "disc/VIDEO_TS/$1.$ext" >"cut/VIDEO_TS/$1.$ext"; done
}
cut_ifo VIDEO_TS
run cut-vmg --list cut
is "VIDEO_TS.IFO cut short: the status" "$status" 1
[ "$(wc -l <cut-vmg.err)" = 1 ] && grep -q "^Input cut is a DVD, but" cut-vmg.err && pass ||
  fail "VIDEO_TS.IFO cut short: not one line saying why: $(head -c 300 cut-vmg.err)"
cut_ifo VTS_01_0
run cut-vts --list cut
is "VTS_01_0.IFO cut short: the listing's status" "$status" 0
grep -q "^title 1: not read: its title set 1 cannot be read$" cut-vts.out && pass ||
  fail "VTS_01_0.IFO cut short: title 1 not listed as not read: $(head -c 300 cut-vts.out)"
mkdir cut-out
run cut-title --title=1 --all=cut-out/t cut
is "VTS_01_0.IFO cut short: --title=1's status" "$status" 1
is "VTS_01_0.IFO cut short: --title=1's message" "$(cat cut-title.err)" \
  "Title 1 of cut cannot be read: its title set 1 cannot be read"

trap - ERR
finish
