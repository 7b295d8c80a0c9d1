#!/usr/bin/env bash
# DVD titles: a disc made by dvdauthor, read as its VIDEO_TS folder, the folder above it, an ISO
# image and with a title set's VOB split in two; its titles listed, and each title split with
# --all, --streams and the three-name call, against lsdvd, a reading of the IFO files and what
# ffmpeg copies of mplayer's dump of the title.
#
# Debian packages (CI installs them): ffmpeg mjpegtools dvdauthor mplayer lsdvd genisoimage
# mkvtoolnix python3
#
# The disc (352x288 MPEG-2 at 25 fps, GOPs of 10 pictures, dvdauthor -x):
#   title set 1   audio en, fr; subpictures en, fr (fr marked forced in the IFO)
#     title 1     PGC 1: one VOB of 6 s (ffmpeg -f dvd: e0, AC-3 80 and 81) with chapters at
#                 0, 2 and 4 s (three cells); subpictures by spumux -s 0 (two units, the second
#                 over several packets) and -s 1 (one)
#     title 2     PGC 2: two VOBs of 3 s muxed one by one, so each starts at the same stamps
#                 (two cells, whose time restarts); a subpicture of 20 in each
#   title set 2   audio de, and one without a language; a subpicture without a language
#     title 3     PGC 1: mplex -f 8 of 4 s (e0, MP2 c0, 16-bit stereo LPCM a1), chapters at 0
#                 and 1.6 s, a subpicture of 20
# The same disc as an ISO image (genisoimage -dvd-video), and with title set 1's VTS_01_1.VOB
# split in the middle of title 1's second cell into VTS_01_1.VOB and VTS_01_2.VOB.
# A lying copy: title 2's first cell (and its PGC) 7 s longer by the playback time in
# VTS_01_0.IFO and VTS_01_0.BUP, which lsdvd then shows; its navigation packs as they were.
#
# The references, checked against each other before the tool runs:
#   - lsdvd -x -Oy of each form of the disc, held to dvd_check.py's reading of the IFO files
#     (titles, title sets, angles, cells, chapter starts, the PGC's streams, their languages
#     and forced flag, the palette); the IFO adds the PGC and the video size, the latter held
#     to ffprobe's.
#   - mplayer -dumpstream of each title (the same bytes from the folder, the ISO and the split
#     disc), which must be the packs of the title's cells (by lsdvd's sectors) without the
#     navigation packs; ffmpeg's stream copy of each stream of the dump (video, AC-3, MP2,
#     subpictures as data; the LPCM decoded), held to the copies of the VOBs that went into
#     dvdauthor (end to end for title 2's two cells) and to the sources of title 3.
#   - the title's cells joined into runs of time (a new run where a cell's video begins
#     before the last one's ends: title 2's second cell); each subpicture stream's units and
#     times by vobsub_check.py ref over the runs (a run's times after the video durations of
#     those before it, a frame either way); the video's duration run by run (from its first
#     PTS to the end of its last PTS's picture, as ffprobe's packets have it); the
#     palette (BT.601 from studio range) against the colours of spumux's images, 3 either way.
#   - what the disc was made to have (dvd_check.py made): the titles, PGCs, cells, chapter
#     starts and streams asked of dvdauthor.
#
# The checks of the tool:
#   --list and --list=json of the disc (each form): the titles against lsdvd (title set,
#     PGC, duration and chapter starts a frame either way, angles, cells, audio and
#     subpicture streams with their languages); the JSON the same for every form.
#   --title=N --all: the files named by stream and language (eng, fra, deu), each equal to
#     ffmpeg's copy of the dump's stream (the WAV's samples to ffmpeg's decoding); the VobSub
#     pairs by vobsub_check.py sub (packs, units, the .idx's times across cells, the video's
#     size, which the IFO's is) with the PGC's palette (2 either way) and "id: LANG, index:
#     N"; the chapters file against lsdvd's starts, which mkvmerge takes; the same bytes from
#     every form of the disc.
#   --title=N --list[=json]: the packets of each stream against the dump's (the navigation
#     packets, which mplayer leaves out, against the cells'), the video's duration against
#     the runs' and the subtitles' times against the reference.
#   the lying copy: --title=2 --all's files are the honest disc's but for the time of the
#     second cell's unit, moved by the first cell's packs' length (its first VOBU's start to
#     its last VOBU's end) less its honest playback time, and chapter 2, at that length, with
#     a line on standard error saying so (status 0); --list=json gives the IFO's times.
#   --streams=81 (that stream's file alone; the chapters file may come with it); the
#     three-name call (the default c0 and --audio=81, with a VOB's end rule: no end code,
#     so status 1 and "pos=" the title's bytes); the refusals (no --title, a title that is
#     not there: status 1, nothing written, the line that says why); a VOB of the disc read
#     as before, its files named without languages.
#
# Quirks of the tools met on the way (dvdauthor 0.7.2, lsdvd 0.17, MPlayer 1.5, ffmpeg 5.1):
#   - dvdauthor makes a cell of each chapter; its chapters fall on a GOP (0.4 s here). It
#     takes the PGC's palette from spumux's images.
#   - dvdauthor writes the video's size code in bits 5-3 of the attributes' second byte,
#     where libdvdread's picture_size reads bits 3-2: for 352x288 libdvdread says code 2
#     (352x576). dvd_check.py reads bits 5-3, which give the video's size as ffprobe has it.
#     lsdvd gives the height of the TV standard (576) whatever the code.
#   - dvdauthor writes a subpicture's content="forced" as the code extension 9 (the sixth
#     byte of the attribute), which lsdvd shows as Forced.
#   - mplex puts a PTS on the first video packet only, and delays the video: spumux's unit
#     for 0.8 s lands in title 3's second cell. Its video's duration, in a VOB's listing as
#     in ffprobe's, ends at the picture of the last PTS (3.64 s of 4 s of pictures). The
#     last picture of ffmpeg's 6 s VOB has no PTS of its own either: 5.96 s by the stamps,
#     which the listing gives as 6 s, a frame more.
#   - mplayer's -dumpstream of a title leaves out the navigation packs.
#   - libdvdread prints notes about CSS on standard output, before lsdvd's report.
#   - ffmpeg's stream copy of a title whose time restarts complains of stamps that do not
#     increase (-v fatal); the copy is whole (held to the cells' copies end to end).
# Usage: dvd_test.sh KAVOTRIN_BINARY
set -u
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND"' ERR
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
source "$here/lib.sh"
use_tool "$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
dc() { python3 "$here/dvd_check.py" "$@"; }
vc() { python3 "$here/vobsub_check.py" "$@"; }
ffquiet() { ffmpeg -nostdin -v fatal -y "$@"; }
# check NAME COMMAND...: COMMAND prints its problems; passes when it prints none and succeeds.
check() {
  local name=$1 out
  shift
  if out=$("$@" 2>&1); then pass; else fail "$name: ${out:-command failed}"; fi
}
# logged LOG COMMAND...: runs a chatty tool, showing its messages only when it fails.
logged() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 || { tail -20 "$log"; return 1; }
}
# ffid ID: ffmpeg's id of a stream: a stream_id as 0x1XX, a substream as 0xXX.
ffid() { case $1 in [c-e]?) echo "0x1$1" ;; *) echo "0x$1" ;; esac; }
mp() { mplayer -nolirc -noconfig all -really-quiet -nosound -vo null "$@"; }

echo "making the VOBs"
video() { echo "testsrc=size=352x288:rate=25:duration=$1"; }
tone() { echo "sine=frequency=$1:sample_rate=48000:duration=$2"; }
mpeg2=(-c:v mpeg2video -b:v 1M -g 10 -aspect 4:3)
dvd_vob() { # OUT SECONDS FREQUENCY FREQUENCY: e0, AC-3 80 and 81
  ff -f lavfi -i "$(video "$2")" -f lavfi -i "$(tone "$3" "$2")" -f lavfi -i "$(tone "$4" "$2")" \
    -map 0:v -map 1:a -map 2:a "${mpeg2[@]}" -c:a ac3 -ac 2 -b:a 96k -f dvd "$1"
}
dvd_vob t1.vob 6 440 660
dvd_vob c1.vob 3 400 900
dvd_vob c2.vob 3 500 1000
stereo="aevalsrc=0.4*sin(2*PI*300*t)|0.3*sin(2*PI*500*t):s=48000:d=4"
# mplex needs the sequence end code to keep the last picture.
ff -f lavfi -i "$(video 4)" "${mpeg2[@]}" -f mpeg2video t3.m2v
printf '\x00\x00\x01\xb7' >>t3.m2v
ff -f lavfi -i "$(tone 550 4)" -c:a mp2 -b:a 192k -f mp2 t3.mp2
ff -f lavfi -i "$stereo" -f s16be t3.lpcm
ff -f lavfi -i "$stereo" -f s16le t3.s16le
mplex -v 0 -f 8 -L 48000:2:16 -o t3.vob t3.m2v t3.mp2 t3.lpcm

# The subpictures' colours, to be found in the PGCs' palettes.
dc png a.png 352 288 40 200 200 40 e6c828
dc png b.png 352 288 30 30 290 120 2858dc,e6c828,f0f0f0
dc png c.png 352 288 60 40 200 30 1ea03c
dc png d.png 352 288 40 220 150 30 c83c3c
dc png e.png 352 288 40 220 150 30 8c50c8
dc png f.png 352 288 100 100 100 40 7878f0
spu() { echo "<spu start=\"00:00:$1\" end=\"00:00:$2\" image=\"$3\"/>"; }
subpictures() { # IN OUT STREAM COUNT SPU...
  local in=$1 out=$2 n=$3 count=$4
  shift 4
  { echo '<subpictures format="PAL"><stream>'; printf '%s\n' "$@"; echo '</stream></subpictures>'; } >"$out.xml"
  spumux -m dvd -s "$n" "$out.xml" <"$in" >"$out" 2>"$out.log"
  grep -q "INFO: $count subtitles added, 0 subtitles skipped" "$out.log" && pass ||
    fail "spumux $out: $(grep -v STAT "$out.log" | tail -3)"
}
subpictures t1.vob t1-20.vob 0 2 "$(spu 00.50 01.50 a.png)" "$(spu 03.00 04.00 b.png)"
subpictures t1-20.vob t1s.vob 1 1 "$(spu 01.00 02.50 c.png)"
subpictures c1.vob c1s.vob 0 1 "$(spu 00.50 01.50 d.png)"
subpictures c2.vob c2s.vob 0 1 "$(spu 01.00 02.00 e.png)"
subpictures t3.vob t3s.vob 0 1 "$(spu 00.80 02.00 f.png)"

echo "making the discs"
cat >disc.xml <<'EOF'
<dvdauthor dest="disc">
  <vmgm/>
  <titleset>
    <titles>
      <video format="pal" aspect="4:3"/>
      <audio lang="en"/>
      <audio lang="fr"/>
      <subpicture lang="en"/>
      <subpicture lang="fr" content="forced"/>
      <pgc>
        <vob file="t1s.vob" chapters="0,0:02,0:04"/>
      </pgc>
      <pgc>
        <vob file="c1s.vob"/>
        <vob file="c2s.vob"/>
      </pgc>
    </titles>
  </titleset>
  <titleset>
    <titles>
      <video format="pal" aspect="4:3"/>
      <audio lang="de"/>
      <audio/>
      <subpicture/>
      <pgc>
        <vob file="t3s.vob" chapters="0,0:01.6"/>
      </pgc>
    </titles>
  </titleset>
</dvdauthor>
EOF
logged dvdauthor.log env VIDEO_FORMAT=PAL dvdauthor -x disc.xml || fail "dvdauthor"
logged genisoimage.log genisoimage -dvd-video -quiet -o disc.iso disc || fail "genisoimage"
report() { lsdvd -x -Oy "$1" >"$2" 2>/dev/null || fail "lsdvd $1: $(tail -3 "$2")"; }
report disc lsdvd-disc.txt
# Without the reference there is nothing to test against.
if out=$(dc ref ref.json lsdvd-disc.txt disc); then pass; else fail "the reference: $out"; trap - ERR; finish; exit; fi
echo "$out"
check "the fixture" dc made ref.json
# The split disc: VTS_01_1.VOB cut at a sector inside title 1.
cp -r disc split
at=$(dc split ref.json 1)
head -c $((at * 2048)) disc/VIDEO_TS/VTS_01_1.VOB >split/VIDEO_TS/VTS_01_1.VOB
tail -c +$((at * 2048 + 1)) disc/VIDEO_TS/VTS_01_1.VOB >split/VIDEO_TS/VTS_01_2.VOB
echo "  split: VTS_01_1.VOB at sector $at"
# The lying disc: title 2's first cell 7 s longer by its playback time in VTS_01_0.IFO and
# VTS_01_0.BUP (and its PGC's, so that the IFO still adds up); its packs as they were.
cp -r disc lie
dc lie lie 2 1 7 >/dev/null || fail "the lying disc"
report lie lsdvd-lie.txt
check "lie: lsdvd and the IFO" dc ref ref-lie.json lsdvd-lie.txt lie
lsdvd_cells() { # REPORT: title 2's cell lengths as lsdvd has them
  python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import dvd_check
print(" ".join("%.3f" % c["length"] for c in dvd_check.lsdvd(sys.argv[2])["track"][1]["cell"]))' "$here" "$1"
}
is "lie: lsdvd's cells of title 2" "$(lsdvd_cells lsdvd-lie.txt)" \
  "$(lsdvd_cells lsdvd-disc.txt | awk '{ $1 = sprintf("%.3f", $1 + 7) } 1')"
# Every form of the disc, as lsdvd reads it.
forms=(disc disc/VIDEO_TS disc.iso split)
for f in "${forms[@]:1}"; do
  report "$f" "lsdvd-${f//\//-}.txt"
  check "$f: lsdvd and the IFO" dc ref "ref-${f//\//-}.json" "lsdvd-${f//\//-}.txt" disc
  check "$f: lsdvd as of the folder" dc same-ref ref.json "ref-${f//\//-}.json"
done
titles=$(python3 -c 'import json, sys; print(" ".join(str(t["title"]) for t in json.load(open(sys.argv[1]))["titles"]))' ref.json)

echo "the references: mplayer's dumps and ffmpeg's copies"
for n in $titles; do
  mp -dumpstream "dvd://$n" -dvd-device disc -dumpfile "dump-$n.vob" >mplayer.log 2>&1 ||
    fail "mplayer title $n: $(tail -3 mplayer.log)"
  for f in disc.iso split; do
    mp -dumpstream "dvd://$n" -dvd-device "$f" -dumpfile other.vob >mplayer.log 2>&1
    same "title $n: mplayer's dump of $f" other.vob "dump-$n.vob"
  done
  if out=$(dc cells ref.json "$n" disc "dump-$n.vob" "cell-$n"); then pass; else fail "title $n: $out"; fi
  read -r ncells spans nav counts <<<"$out"
  echo "  title $n: $ncells cells, video of $spans s, $nav navigation packs, the dump's packets: $counts"
  check "title $n: ffprobe's codecs" dc codecs ref.json "$n" "dump-$n.vob"
  runs=(cell-"$n"-run-*.vob)
  dc files ref.json "$n" "t$n" >"files-$n.txt"
  while read -r id kind _; do
    ref=ref-$n-$id
    case $kind in
      m2v) ffquiet -i "dump-$n.vob" -map "0:i:$(ffid "$id")" -c copy -f mpeg2video "$ref.m2v" ;;
      ac3 | mp2) ffquiet -i "dump-$n.vob" -map "0:i:$(ffid "$id")" -c copy -f "$kind" "$ref.$kind" ;;
      wav) ffquiet -i "dump-$n.vob" -map "0:i:$(ffid "$id")" -c:a pcm_s16le -f s16le "$ref.pcm" ;;
      sub) ffquiet -i "dump-$n.vob" -map "0:i:$(ffid "$id")" -c copy -f data "$ref.sub"
        if out=$(vc ref "$ref.json" "${runs[@]}"); then pass; else fail "title $n $id: $out"; fi
        read -r units _ <<<"$out"
        echo "  title $n $id: $units units" ;;
    esac
  done <"files-$n.txt"
done
# The dumps' streams against what went into dvdauthor.
copy() { ffquiet -i "$1" -map "$2" -c copy -f "$3" -; }
same "title 1 e0" ref-1-e0.m2v <(copy t1s.vob 0:v mpeg2video)
same "title 1 80" ref-1-80.ac3 <(copy t1s.vob 0:i:0x80 ac3)
same "title 1 81" ref-1-81.ac3 <(copy t1s.vob 0:i:0x81 ac3)
same "title 2 e0: the cells end to end" ref-2-e0.m2v <(copy c1s.vob 0:v mpeg2video; copy c2s.vob 0:v mpeg2video)
same "title 2 81: the cells end to end" ref-2-81.ac3 <(copy c1s.vob 0:i:0x81 ac3; copy c2s.vob 0:i:0x81 ac3)
same "title 3 e0" ref-3-e0.m2v t3.m2v
same "title 3 c0" ref-3-c0.mp2 t3.mp2
same "title 3 a1: ffmpeg's decoding" ref-3-a1.pcm t3.s16le
# The size the IFO tells is the video's.
is "the video's size" "$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 dump-1.vob | head -1 | sed "s/,*$//")" \
  "$(python3 -c 'import json, sys; t = json.load(open(sys.argv[1]))["titles"][0]; print(t["width"], t["height"], sep=",")' ref.json)"
check "title 1: the palette" dc palette ref.json 1 e6c828 2858dc f0f0f0 1ea03c
check "title 2: the palette" dc palette ref.json 2 c83c3c 8c50c8
check "title 3: the palette" dc palette ref.json 3 7878f0
# Title 2's time restarts at its second cell, whose subtitle comes after the first cell's end;
# the others' time goes on.
is "the runs of time" "$(ls cell-1-run-*.vob cell-2-run-*.vob cell-3-run-*.vob | tr '\n' ' ')" \
  "cell-1-run-1.vob cell-2-run-1.vob cell-2-run-2.vob cell-3-run-1.vob "
python3 - ref-2-20.json <<'EOF' && pass || fail "title 2 20: the second unit is not in the second cell"
import json, sys
u = json.load(open(sys.argv[1]))['units']
sys.exit(0 if len(u) == 2 and u[0]['ms'] < 3000 < u[1]['ms'] else 1)
EOF

if [ "${KAVOTRIN_FIXTURES_ONLY:-0}" = 1 ]; then
  echo "KAVOTRIN_FIXTURES_ONLY=1: kavotrin not run"
  trap - ERR
  finish
  exit
fi

echo "--list of the disc"
mkdir log
for f in "${forms[@]}"; do
  name=list-${f//\//-}
  run "$name" --list=json "$f"
  quietly "$f: --list=json" "$name"
  check "$f: --list=json" dc titles ref.json "$name.out"
  python3 -c 'import json, sys; d = json.load(open(sys.argv[1])); d.pop("input", None); print(json.dumps(d, sort_keys=True))' \
    "$name.out" >"$name.bare" 2>/dev/null || true
  same "$f: --list=json as of the folder" "$name.bare" list-disc.bare
  run "$name-text" --list "$f"
  quietly "$f: --list" "$name-text"
  check "$f: --list" dc text ref.json "$name-text.out"
done

echo "--title=N --all"
for f in "${forms[@]}"; do
  out=all-${f//\//-}
  mkdir "$out"
  for n in $titles; do
    run "log/$out-t$n" --title="$n" --all="$out/t$n" "$f"
    quietly "$f title $n: --all" "log/$out-t$n"
  done
  if [ "$f" != disc ]; then
    # The same files from every form of the disc.
    diff -r all-disc "$out" >diff.txt && pass ||
      fail "$f: --all differs from the folder's: $(head -c 400 diff.txt)"
  fi
done
for n in $titles; do
  got=$(cd all-disc && ls t"$n"-* t"$n".* 2>/dev/null | sort | tr '\n' ' ')
  expected=$(awk '{print $3}' "files-$n.txt" | sort | tr '\n' ' ')
  is "title $n: the files" "$got" "$expected"
  while read -r id kind file; do
    file=all-disc/$file
    [ -f "$file" ] || continue
    ref=ref-$n-$id
    case $kind in
      m2v | ac3 | mp2) same "title $n $id" "$file" "$ref.$kind" ;;
      wav) check "title $n $id: $file" python3 "$here/multitrack_ps.py" wav "$file" "$ref.pcm" 2 48000 16 ;;
      sub)
        check "title $n $id: the .sub and .idx" vc sub "$ref.json" "$file" "${file%.sub}.idx" "$(dc idline ref.json "$n" "$id")"
        ffquiet -i "${file%.sub}.idx" -map 0:s -c copy -f data "$file.units"
        same "title $n $id: units read back from the .idx" "$file.units" "$ref.sub"
        rm -f "$file.units" ;;
      idx) check "title $n $id: the .idx" dc idx ref.json "$n" "$id" "$file" ;;
      chapters)
        check "title $n: $file" dc chapters ref.json "$n" "$file"
        status=0
        mkvmerge -o "t$n-chapters.mkv" --chapters "$file" "all-disc/t$n-e0.m2v" >mkvmerge.log 2>&1 || status=$?
        is "title $n: mkvmerge --chapters (status)" "$status" 0
        is "title $n: the chapters mkvmerge wrote" \
          "$(mkvmerge -J "t$n-chapters.mkv" 2>/dev/null | python3 -c 'import json, sys; print([c["num_entries"] for c in json.load(sys.stdin).get("chapters", [])])' 2>&1)" \
          "[$(python3 -c 'import json, sys; print(len(json.load(open(sys.argv[1]))["titles"][int(sys.argv[2]) - 1]["chapters"]))' ref.json "$n")]" ;;
    esac
  done <"files-$n.txt"
done

echo "--title=N --list"
for n in $titles; do
  run "title-$n" --title="$n" --list=json disc
  quietly "title $n: --list=json" "title-$n"
  check "title $n: --list=json's packets" dc streams "cell-$n.counts.json" "title-$n.out"
  check "title $n: the video's duration" dc duration "title-$n.out" e0 "cell-$n.counts.json"
  run "title-$n-text" --title="$n" --list disc
  quietly "title $n: --list" "title-$n-text"
  for ref in ref-"$n"-2?.json; do
    check "title $n ${ref:6:2}: --list=json's subtitles" vc listing "$ref" "title-$n.out"
    check "title $n ${ref:6:2}: --list's subtitles" vc text "$ref" "title-$n-text.out"
  done
done

echo "a cell whose playback time is not its packs'"
# The lying disc's title 2: its second cell begins where the first cell's navigation packs
# end (their length, within a frame of the honest playback time), not 7 s later. The
# honest disc's files with the time of the second cell's unit moved by the packs' length
# less the playback time, its chapter 2 at the packs' length, a line saying so; its listing
# is the IFO's.
clock() { # SECONDS...: their sum as H:MM:SS.mmm
  python3 -c 'import sys; ms = round(sum(map(float, sys.argv[1:])) * 1000)
print(f"{ms // 3600000}:{ms // 60000 % 60:02d}:{ms // 1000 % 60:02d}.{ms % 1000:03d}")' "$@"
}
packs=$(dc packs-length ref.json 2 1 disc)
told=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["titles"][1]["chapters"][1])' ref.json)
mkdir all-lie
run log/lie --title=2 --all=all-lie/t2 lie
is "lie title 2: status" "$status" 0
is "lie title 2: standard error" "$(cat log/lie.err)" \
  "Chapter 2 of title 2: its cells' playback times put it at $(clock "$told" 7), its time stamps at $(clock "$packs"); the chapters file has the time stamps'"
is "lie title 2: the chapters" "$(cat all-lie/t2.chapters.txt)" \
  "$(sed "s/^CHAPTER02=.*/CHAPTER02=0$(clock "$packs")/" all-disc/t2.chapters.txt)"
check "lie title 2: the .idx" dc idx-shift all-disc/t2-20-eng.idx all-lie/t2-20-eng.idx "$told" \
  "$(python3 -c 'import sys; print(float(sys.argv[1]) - float(sys.argv[2]))' "$packs" "$told")"
for f in all-disc/t2-*; do
  if [ "${f%.idx}" = "$f" ]; then same "lie title 2: ${f#all-disc/}" "all-lie/${f#all-disc/}" "$f"; fi
done
run list-lie --list=json lie
quietly "lie: --list=json" list-lie
check "lie: --list=json" dc titles ref-lie.json list-lie.out

echo "--streams and the three-name call"
mkdir only
run log/only --title=1 --streams=81 --all=only/t1 disc
quietly "--streams=81" log/only
is "--streams=81: the files" "$(cd only && ls -- *.ac3 *.m2v *.sub *.idx *.wav *.mp2 2>/dev/null | tr '\n' ' ')" "t1-81-fra.ac3 "
same "--streams=81" only/t1-81-fra.ac3 ref-1-81.ac3
# The three-name call's end rule, as for a VOB: without an end code (dvdauthor writes none) the
# status is 1 and standard error says where the input ended: the title's cells' bytes.
three() { # NAME TITLE AUDIO EXT ARGS...
  local name=$1 n=$2 audio=$3 ext=$4 bytes
  shift 4
  run "three-$n-$audio" --title="$n" "$@" disc "three-$n.m2v" "three-$n-$audio.$ext"
  bytes=$(python3 -c 'import json, sys; t = json.load(open(sys.argv[1]))["titles"][int(sys.argv[2]) - 1]; print(2048 * sum(b - a + 1 for a, b in t["cell_sectors"]))' ref.json "$n")
  is "$name: status" "$status" 1
  is "$name: standard error" "$(cat "three-$n-$audio.err")" "pos=$bytes"$'\n'"EOF"
  same "$name: the video" "three-$n.m2v" "ref-$n-e0.m2v"
  same "$name: $audio" "three-$n-$audio.$ext" "ref-$n-$audio.$ext"
}
three "--title=3 VIDEO AUDIO" 3 c0 mp2
three "--title=1 --audio=81 VIDEO AUDIO" 1 81 ac3 --audio=81

echo "refusals"
mkdir refused
# refused NAME WORD ARGS...: status 1, nothing written, a line on standard error with WORD.
refused() {
  local name=$1 word=$2
  shift 2
  run log/refused "$@"
  is "$name: status" "$status" 1
  grep -qE -e "$word" log/refused.err && pass || fail "$name: no line with $word: $(head -c 300 log/refused.err)"
  is "$name: files written" "$(ls refused | tr '\n' ' ')" ""
}
refused "--all without --title" --title --all=refused/x disc
refused "VIDEO AUDIO without --title" --title disc refused/v.m2v refused/a.ac3
refused "--all of disc.iso without --title" --title --all=refused/x disc.iso
refused "--title=99" '\b1\b.*\b3\b' --title=99 --all=refused/x disc
grep -q 99 log/refused.err && pass || fail "--title=99: the line does not name 99: $(head -c 300 log/refused.err)"

echo "a VOB of the disc, as before"
mkdir vob
run log/vob --all=vob/v disc/VIDEO_TS/VTS_02_1.VOB
quietly "VTS_02_1.VOB --all" log/vob
is "VTS_02_1.VOB: the files" "$(cd vob && ls -- v-* | tr '\n' ' ')" "v-20.idx v-20.sub v-a1.wav v-c0.mp2 v-e0.m2v "
same "VTS_02_1.VOB e0" vob/v-e0.m2v ref-3-e0.m2v

trap - ERR
finish
