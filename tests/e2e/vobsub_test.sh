#!/usr/bin/env bash
# DVD subpictures written by --all as VobSub pairs (.sub and .idx), read back by ffprobe,
# ffmpeg's decoder and mkvmerge, against ffprobe's packets of the VOB and a reading of its packs.
#
# Debian packages (CI installs them): ffmpeg dvdauthor mkvtoolnix python3
#
# The VOBs (720x576 MPEG-2 at 25 fps and AC-3 from ffmpeg -f dvd, five seconds):
#   spumux      three subpicture streams added by spumux -s 0, -s 1 and -s 3 (20: three units,
#               the second of 8 packets; 21: two; 23: one of 8 packets, so index 3 is not the
#               stream's place in the file)
#   ffmpeg      spumux's VOB remuxed by ffmpeg -f dvd with the subtitles copied (it numbers them
#               20, 21, 22 and interleaves the packets of a unit with the video's)
#   wrap        spumux's VOB with every SCR, PTS and DTS moved so that they cross 2^33 2.2 s in
#               (between the second and the third unit of 20), and the subpictures' PTS 50
#               ticks (20) and 40 ticks (21) more, so that their times round up and down
#   join        cat of the spumux and ffmpeg VOBs: the second one's stamps begin again; 22 only
#               in the second, 23 only in the first
#   gap         spumux's VOB without the pack of the fourth packet of 20's second unit
#   cut-pack    spumux's VOB cut where that pack begins: the input ends between packs
#   cut-packet  cut 100 bytes into that packet: the input ends inside it (status 1)
#
# The references (vobsub_check.py ref): each stream's units from a reading of the packs, held
# to ffprobe's packets of the VOB (its dvdsub parser gives one packet per unit: PTS, size and
# position must agree), the time of each from the first video PTS that ffprobe reads, rounded
# to the millisecond; in the join, the second VOB's after the first's video duration (from
# ffprobe's video packets), a frame either way. A damaged VOB's reference is the whole VOB's
# units without those the damage touched (left out, counted) and, for a cut, those after it.
#
# The checks, per stream: the .sub's packs and units against the reference (vobsub_check.py
# sub: 2048-byte packs, every unit from the start of a pack with the VOB's PTS, the payload of
# each PES packet as in the VOB); the .idx's lines (version 7, the video's size, 16 colours,
# "id: --, index: N", the timestamps and the filepos of each unit's pack); ffprobe's packets
# of the .idx (number, sizes, times); ffmpeg decoding the pair without a word; mkvmerge's
# identification and its muxing into Matroska (status 0; 1 means warnings, shown), whose
# packets ffprobe holds to the reference again; the listing's subtitles object and text line.
# Per VOB: the files written and the warnings for the units left out, no other word.
#
# Quirks of the tools met on the way (ffmpeg 5.1, dvdauthor 0.7.2, mkvtoolnix 74):
#   - spumux needs the video format (format="PAL"), shifts the times by the stream's start
#     (0.54 s here) and exits 0 on an image it cannot read: its count of the subtitles added
#     is checked.
#   - ffmpeg -f dvd renumbers the subtitle streams 0x20 on in their order.
#   - ffmpeg's reading of a .idx takes its times from the .idx (in ms) and reads each unit
#     from the filepos on by the size the unit's first two bytes tell.
# Usage: vobsub_test.sh KAVOTRIN_BINARY
set -u
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND"' ERR
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
source "$here/lib.sh"
use_tool "$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
vc() { python3 "$here/vobsub_check.py" "$@"; }
# check NAME COMMAND...: COMMAND prints its problems; passes when it prints none and succeeds.
check() {
  local name=$1 out
  shift
  if out=$("$@" 2>&1); then pass; else fail "$name: ${out:-command failed}"; fi
}

echo "making the VOBs"
ff -f lavfi -i testsrc=size=720x576:rate=25:duration=5 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=5 \
  -c:v mpeg2video -b:v 1M -c:a ac3 -b:a 96k -f dvd base.vob
vc png flat.png 720 576 100 480 400 40 flat
vc png big.png 720 576 60 300 600 200 striped
vc png top.png 720 576 200 40 300 60 striped
spu() { echo "<spu start=\"00:00:$1\" end=\"00:00:$2\" image=\"$3\"/>"; }
stream() { echo '<subpictures format="PAL"><stream>'; cat; echo '</stream></subpictures>'; }
{ spu 00.50 01.20 flat.png; spu 01.50 02.50 big.png; spu 03.00 04.00 flat.png; } | stream >s0.xml
{ spu 00.80 02.00 top.png; spu 02.40 03.60 flat.png; } | stream >s1.xml
spu 01.00 04.00 big.png | stream >s3.xml
cp base.vob spumux.vob
for s in "0 3" "1 2" "3 1"; do
  read -r n count <<<"$s"
  spumux -m dvd -s "$n" "s$n.xml" <spumux.vob >next.vob 2>spumux.log
  grep -q "INFO: $count subtitles added, 0 subtitles skipped" spumux.log && pass ||
    fail "spumux -s $n: $(grep -v STAT spumux.log | tail -3)"
  mv next.vob spumux.vob
done
# ffmpeg's muxer warns of a buffer underflow, and means nothing worse, when a unit is large.
ffmpeg -nostdin -v fatal -y -i spumux.vob -map 0:v -map 0:a -map 0:s -c copy -f dvd ffmpeg.vob
vc shift spumux.vob wrap.vob 2.2 20:50 21:40
cat spumux.vob ffmpeg.vob >join.vob
read -r pack start _ next < <(vc where spumux.vob 20 1 3)
{ head -c "$pack" spumux.vob; tail -c +$((next + 1)) spumux.vob; } >gap.vob
head -c "$pack" spumux.vob >cut-pack.vob
head -c $((start + 100)) spumux.vob >cut-packet.vob

# name, input, the reference's arguments, the subpicture streams
cases=(
  "spumux     spumux.vob     spumux.vob                  20 21 23"
  "ffmpeg     ffmpeg.vob     ffmpeg.vob                  20 21 22"
  "wrap       wrap.vob       wrap.vob                    20 21 23"
  "join       join.vob       spumux.vob,ffmpeg.vob       20 21 22 23"
  "gap        gap.vob        --drop,$pack,$next,spumux.vob  20 21 23"
  "cut-pack   cut-pack.vob   --cut,$pack,spumux.vob      20 21 23"
  "cut-packet cut-packet.vob --cut,$((start + 100)),spumux.vob 20 21 23"
)

echo "the references"
for c in "${cases[@]}"; do
  read -r name in args ids <<<"$c"
  IFS=, read -r -a args <<<"$args"
  for id in $ids; do
    if facts=$(vc ref "ref-$name-$id.json" "${args[@]}"); then pass; else fail "$name $id: $facts"; fi
    read -r units most left back <<<"$facts"
    echo "  $name $id: whole units $units (up to $most packets), damaged $left, steps back $back"
    # What the fixtures were made to have.
    case $name-$id in
      spumux-20 | spumux-23) [ "$most" -ge 7 ] && pass || fail "$name $id: no unit over 7 packets" ;;
      wrap-20) [ "$back" = 1 ] && pass || fail "$name $id: the units' PTS do not cross 2^33" ;;
      join-20) [ "$back" = 1 ] && [ "$units" = 6 ] && pass || fail "$name $id: not two parts of three" ;;
      gap-20 | cut-pack-20 | cut-packet-20) [ "$left" = 1 ] && pass || fail "$name $id: $left units damaged" ;;
    esac
  done
done

# A stream's pair, as the readers take it.
check_pair() {
  local name=$1 id=$2 ref=ref-$1-$2.json base=$1/out-$2 out
  if [ ! -f "$base.sub" ] || [ ! -f "$base.idx" ]; then
    fail "$name $id: no $base.sub and .idx: $(ls "$name" | tr '\n' ' ')"
    return
  fi
  check "$name $id: the .sub and .idx" vc sub "$ref" "$base.sub" "$base.idx"
  check "$name $id: ffprobe of the .idx" vc probe "$ref" "$base.idx"
  out=$(ffmpeg -nostdin -v error -i "$base.idx" -map 0:s -c:s dvdsub -f null - 2>&1) && [ -z "$out" ] &&
    pass || fail "$name $id: ffmpeg's decoding: $(head -c 300 <<<"$out")"
  out=$(mkvmerge --identify "$base.idx" 2>&1) && grep -q 'subtitles (VobSub)' <<<"$out" &&
    pass || fail "$name $id: mkvmerge --identify: $out"
  status=0
  out=$(mkvmerge -o "$base.mkv" "$base.idx" 2>&1) || status=$?
  case $status in
    0) pass ;;
    1) fail "$name $id: mkvmerge warns: $(grep -i warning <<<"$out" | head -5)" ;;
    *) fail "$name $id: mkvmerge fails ($status): $(grep -i error <<<"$out" | head -5)" ;;
  esac
  if [ -f "$base.mkv" ]; then
    check "$name $id: ffprobe of mkvmerge's Matroska" vc probe "$ref" "$base.mkv"
  fi
}

for c in "${cases[@]}"; do
  read -r name in args ids <<<"$c"
  echo "$name: --all"
  mkdir "$name"
  run "$name/all" --all="$name/out" "$in"
  # The warnings: one per stream with units left out, and for the cut inside a packet the
  # line that says so.
  want=0
  : >"$name/want.err"
  for id in $ids; do
    read -r left < <(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["left_out"])' "ref-$name-$id.json")
    case $left in
      0) ;;
      1) echo "Stream $id: 1 subpicture unit damaged or cut short is left out of $name/out-$id.sub" ;;
      *) echo "Stream $id: $left subpicture units damaged or cut short are left out of $name/out-$id.sub" ;;
    esac >>"$name/want.err"
  done
  if [ "$name" = cut-packet ]; then
    want=1
    grep -q '^Input ends inside a packet of stream [0-9a-f-]*: 100 of its [0-9]* bytes are there$' "$name/all.err" &&
      pass || fail "$name: no line of the cut: $(head -c 300 "$name/all.err")"
    grep -v '^Input ends inside ' "$name/all.err" >"$name/got.err" || true
  else
    cp "$name/all.err" "$name/got.err"
  fi
  if [ "$status" = "$want" ] && cmp -s "$name/want.err" "$name/got.err"; then
    pass
  else
    fail "$name: status $status (expected $want), standard error: $(head -c 400 "$name/all.err"); expected: $(cat "$name/want.err")"
  fi
  # A pair per subpicture stream, and no other.
  got=$(cd "$name" && ls -- *.sub *.idx 2>/dev/null | sort | tr '\n' ' ')
  expected=$(for id in $ids; do echo "out-$id.idx"; echo "out-$id.sub"; done | sort | tr '\n' ' ')
  is "$name: the VobSub files" "$got" "$expected"
  for id in $ids; do check_pair "$name" "$id"; done

  echo "$name: --list"
  run "$name/json" --list=json "$in"
  is "$name: the status of --list=json" "$status" "$want"
  run "$name/text" --list "$in"
  is "$name: the status of --list" "$status" "$want"
  for id in $ids; do
    check "$name $id: --list=json" vc listing "ref-$name-$id.json" "$name/json.out"
    check "$name $id: --list" vc text "ref-$name-$id.json" "$name/text.out"
  done
done

trap - ERR
finish
