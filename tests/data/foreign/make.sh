#!/usr/bin/env bash
# Makes the fixtures of tests/probe_test.cpp: the first 64 bytes of small files of other
# containers and of bare elementary streams, as ffmpeg and the archivers write them, and
# prints them in hex. Needs Debian's ffmpeg (libx264, libx265, libvpx, libopus, libvorbis,
# libmp3lame), gzip, xz, bzip2 and zip; the committed files make the test work without them.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
av=(-f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i sine=sample_rate=48000 -t 0.2)
video=(-f lavfi -i testsrc=size=64x48:rate=25 -t 0.2)
audio=(-f lavfi -i sine=sample_rate=48000 -t 0.2)

# name, then ffmpeg's arguments
make() {
  local name=$1
  shift
  ffmpeg -v error -y "$@" "$tmp/$name"
  head -c 64 "$tmp/$name" >"$name"
}
make mdat_first.mp4 "${av[@]}" -c:v libx264 -c:a aac
make faststart.mp4 "${av[@]}" -c:v libx264 -c:a aac -movflags +faststart
make quicktime.mov "${av[@]}" -c:v libx264 -c:a aac
make phone.3gp "${av[@]}" -c:v libx264 -c:a aac -f 3gp
make matroska.mkv "${av[@]}" -c:v libx264 -c:a aac
make webm.webm "${av[@]}" -c:v libvpx -c:a libopus
make avi.avi "${av[@]}" -c:v mpeg4 -c:a mp3
make wav.wav "${audio[@]}"
make vorbis.ogg "${audio[@]}" -c:a libvorbis
make flv.flv "${av[@]}" -c:v flv -c:a mp3
make wmv.wmv "${av[@]}" -c:v wmv2 -c:a wmav2
make flac.flac "${audio[@]}"
make id3.mp3 "${audio[@]}" -c:a libmp3lame
make png.png -f lavfi -i testsrc=size=64x48 -frames:v 1
make jpeg.jpg -f lavfi -i testsrc=size=64x48 -frames:v 1
make gif.gif -f lavfi -i testsrc=size=64x48 -frames:v 1
make mpeg2.m2v "${video[@]}" -c:v mpeg2video -f mpeg2video
make x264.h264 "${video[@]}" -c:v libx264 -f h264
make aud.h264 "${video[@]}" -c:v libx264 -x264-params aud=1 -f h264
make x265.hevc "${video[@]}" -c:v libx265 -x265-params log-level=error -f hevc
# A QuickTime movie with no ftyp: its moov box first, the bytes of the movie kept after it.
ffmpeg -v error -y "${video[@]}" -c:v libx264 -movflags +faststart -f mov "$tmp/ftyp.mov"
python3 - "$tmp/ftyp.mov" moov_first.mov <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
ftyp = int.from_bytes(data[0:4], "big")
open(sys.argv[2], "wb").write(data[ftyp:ftyp + 64])
PY
# Archives of the WAV file
ffmpeg -v error -y "${audio[@]}" "$tmp/a.wav"
gzip -c "$tmp/a.wav" | head -c 64 >gzip.gz
xz -c "$tmp/a.wav" | head -c 64 >xz.xz
bzip2 -c "$tmp/a.wav" | head -c 64 >bzip2.bz2
(cd "$tmp" && zip -q a.zip a.wav) && head -c 64 "$tmp/a.zip" >zip.zip
for f in *; do
  [ "$f" = make.sh ] || printf '%-16s %s\n' "$f" "$(xxd -p -l 24 "$f")"
done
