#!/usr/bin/env bash
# Makes the transport stream fixtures of tests/ts_psi_test.cpp: the first three packets of
# streams that ffmpeg's muxer writes (its service table, the PAT and the PMT, in that order).
# What the test expects of them is what `ffprobe -show_programs -show_streams` says of the
# whole streams (see the table in the test). Needs Debian's ffmpeg (with libx264 and
# libx265); the committed files make the test work without it.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
inputs=(-f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i sine=sample_rate=48000 -t 0.1)

# name, then ffmpeg's arguments after the inputs
make() {
  local name=$1
  shift
  ffmpeg -v error -y "${inputs[@]}" "$@" -f mpegts "$tmp/$name"
  head -c 564 "$tmp/$name" >"$name"
  echo "== $name"
  ffprobe -v error -of compact -show_entries \
    program=program_num,pmt_pid,pcr_pid:stream=id,codec_name,codec_type:stream_tags=language \
    "$tmp/$name"
}
# MPEG-2 video and MP2 with a language, ids and PIDs away from the muxer's defaults.
make mpeg2_mp2.ts -c:v mpeg2video -c:a mp2 -metadata:s:a:0 language=eng \
  -mpegts_transport_stream_id 0x1234 -mpegts_service_id 7 -mpegts_pmt_start_pid 0x1abc \
  -mpegts_start_pid 0x123
# System B: AC-3 and E-AC-3 as private data (stream_type 0x06) told by their descriptors.
make system_b.ts -map 0:v -map 1:a -map 1:a -map 1:a -c:v libx264 -c:a:0 ac3 -c:a:1 eac3 \
  -c:a:2 aac -metadata:s:a:0 language=fre -metadata:s:a:1 language=Ger -mpegts_flags system_b
# HEVC, AC-3 (0x81) and E-AC-3 (0x87), each with a registration descriptor.
make hevc_ac3.ts -map 0:v -map 1:a -map 1:a -c:v libx265 -x265-params log-level=error \
  -c:a:0 ac3 -c:a:1 eac3
ls -l ./*.ts
