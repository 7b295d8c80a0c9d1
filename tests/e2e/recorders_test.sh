#!/usr/bin/env bash
# Transport and program streams as recorders and converters out there make them, with their
# habits: a PMT that grows a stream, two recordings joined, SCTE-35 splice information,
# scrambled streams, a damaged packet, a cut recording, 188- and 192-byte packets in one
# input, AAC in a program stream. Each run of the binary is compared with what ffmpeg,
# ffprobe, tstools' ts2es or a python3 reading of the packets make of the same file.
#
# Debian packages (CI installs them): ffmpeg python3 gstreamer1.0-tools
#   gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
#   gstreamer1.0-plugins-ugly gstreamer1.0-libav, and for their parts tstools (ps2ts, ts2es)
#   vlc-bin vlc-plugin-base (cvlc and its ts muxer); without tstools or cvlc their parts are
#   left out with a message.
#
# The streams (64x48 or 176x144, one second):
#   ps2ts      ffmpeg -f vob (MPEG-2 video, AC-3 in private stream 1) turned into a transport
#              stream by ps2ts: a PMT that names only the video (0068), then one that adds the
#              AC-3 (0067, stream type 0x06 with an AC-3 descriptor), both version 0
#   joined     cat of two ffmpeg -f mpegts recordings: program 1 (PMT 1000, 0100 MPEG-2 video,
#              0101 MP2) and program 7 (PMT 1200, 0300 H.264, 0301 MP2); all tables version 0
#   scte       GStreamer's mpegtsmux scte-35-pid=500: x264enc (0041), avenc_mp2 (0042), and
#              SCTE-35 sections on 01f4 (stream type 0x86)
#   vlc        cvlc's ts muxer with a CSA key from an ffmpeg -f mpegts recording: video (0064)
#              and audio (00c8) scrambled from their first packet; again with the audio clear
#   rec        ffmpeg -f mpegts, MPEG-2 video (0100), MP2 (0101): one video packet inside a
#              PES packet gets transport_error_indicator; the recording cut inside an audio
#              PES packet at a packet boundary
#   mixed      a 188-byte ffmpeg -f mpegts recording (0200, 0201) and a 192-byte one
#              (-mpegts_m2ts_mode 1: PMT 0100, 1011, 1100) through a pipe
#   ps-aac     GStreamer's mpegpsmux: AAC alone (c0), and with x264enc (e0)
#
# Quirks of the tools met on the way (ffmpeg 5.1, GStreamer 1.22, tstools 1.13, VLC 3.0):
#   - ps2ts puts video on 0068 and audio on 0067 (PMT 0066) and says the AC-3 only once it
#     has seen it: the second PMT keeps version 0.
#   - ffmpeg's m2ts mode moves the PMT to 0100 whatever -mpegts_pmt_start_pid says, which is
#     the video PID of a plain ffmpeg recording: the 188-byte half here starts at 0200.
#   - ffmpeg refuses AAC in -f vob, mpeg, dvd, svcd and vcd ("Unsupported audio codec").
#   - VLC will not run as root; as root it is run here as nobody, through pipes. Its ts muxer
#     writes a language descriptor of three zero bytes, and its last audio PES packet is cut
#     short when it stops.
#   - Joining recordings breaks the continuity counters of the PIDs both use (PAT, SDT): the
#     warnings about lost packets there are right, and not checked.
# Usage: recorders_test.sh KAVOTRIN_BINARY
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

# says_line NAME FILE LINE: FILE.err holds LINE as a whole line.
says_line() { grep -Fxq -- "$3" "$2.err" && pass || fail "$1: no line '$3' in: $(head -c 400 "$2.err")"; }
# listed LISTING ID KEY: KEY of stream ID in a --list=json output, "absent" when not listed.
listed() {
  python3 -c '
import json, sys
d = json.load(open(sys.argv[1]))
s = [s for s in d["streams"] if s["id"] == sys.argv[2]]
print(s[0].get(sys.argv[3], "absent") if s else "absent")' "$@"
}
# top LISTING KEY: a key of the whole --list=json output.
top() { python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$@"; }
# ids LISTING: the stream ids of a --list=json output, on one line.
ids() { python3 -c 'import json, sys; print(" ".join(s["id"] for s in json.load(open(sys.argv[1]))["streams"]))' "$1"; }
# probed FILE PID KEY: ffprobe's KEY (codec_name, codec_type, ...) of the stream on PID (four
# hex digits) or program stream stream ID (two).
probed() {
  ffprobe -v error -of json -show_entries stream=id,codec_type,codec_name,sample_rate,channels "$1" |
    python3 -c '
import json, sys
for s in json.load(sys.stdin)["streams"]:
    i = int(s["id"], 16)
    if sys.argv[1] in (f"{i:04x}", f"{i & 0xff:02x}" if i < 0x200 else None):
        print(s.get(sys.argv[2], "-"))
        break
else:
    print("absent")' "$2" "$3"
}
files() { (cd "$1" && ls | tr '\n' ' '); }
have_gst() { gst-inspect-1.0 "$1" >/dev/null 2>&1; }
gst() { gst-launch-1.0 -q "$@" >gst.log 2>&1 || { cat gst.log; return 1; }; }

# The packet readings the checks need, beside ts_packets.py (which takes a PMT that changes,
# scrambled payload or a cut PES packet for a broken fixture): 188-byte packets only.
cat >packets.py <<'PY'
import sys


def packets(data):
    for at in range(0, len(data) - 187, 188):
        p = data[at:at + 188]
        pid = ((p[1] & 0x1f) << 8) | p[2]
        afc = (p[3] >> 4) & 3
        i = 4 + (1 + p[4] if afc & 2 else 0)
        yield at // 188, p, pid, p[3] >> 6, bytes(p[i:]) if afc & 1 else b''


def pmts(path):
    """Each PMT section that differs from the one before: version and (stream_type, PID)s."""
    last = None
    for _, p, pid, _, payload in packets(open(path, 'rb').read()):
        if not p[1] & 0x40 or not payload:
            continue
        s = payload[1 + payload[0]:]
        if len(s) < 12 or s[0] != 2:
            continue
        length = ((s[1] & 15) << 8) | s[2]
        body = s[12 + (((s[10] & 15) << 8) | s[11]):3 + length - 4]
        streams, i = [], 0
        while i + 5 <= len(body):
            streams.append(f'{body[i]:02x}:{((body[i + 1] & 0x1f) << 8) | body[i + 2]:04x}')
            i += 5 + (((body[i + 3] & 15) << 8) | body[i + 4])
        now = f'{pid:04x} v{(s[5] >> 1) & 31} ' + ','.join(streams)
        if now != last:
            print(now)
            last = now


def scrambled(path, pid_hex):
    """Packets of PID with payload: how many scrambled, how many clear ones start a PES packet,
    and whether the first is scrambled."""
    want = int(pid_hex, 16)
    mine = [(sc, p[1] & 0x40) for _, p, pid, sc, payload in packets(open(path, 'rb').read())
            if pid == want and payload]
    print(sum(1 for sc, _ in mine if sc), sum(1 for sc, start in mine if start and not sc),
          int(bool(mine) and mine[0][0] != 0))


def damage(path, out, pid_hex):
    """Sets transport_error_indicator on a packet of PID that carries only payload, in the
    middle of a PES packet (neither it nor its neighbours on the PID a unit start); prints its
    number and payload size."""
    data = bytearray(open(path, 'rb').read())
    want = int(pid_hex, 16)
    mine = [(n, p[1] & 0x40, (p[3] >> 4) & 3, len(payload))
            for n, p, pid, _, payload in packets(data) if pid == want]
    for k in range(1, len(mine) - 1):
        if not (mine[k - 1][1] or mine[k][1] or mine[k + 1][1]) and mine[k][2] == 1:
            n = mine[k][0]
            data[n * 188 + 1] |= 0x80
            open(out, 'wb').write(data)
            print(n, mine[k][3])
            return
    sys.exit('no packet in the middle of a PES packet')


def cut(path, out, pid_hex, which, keep):
    """Cuts the input behind the KEEP-th packet of the WHICH-th PES packet on PID (a bounded
    one); prints its payload bytes there, its payload bytes in all (PES_packet_length less its
    header) and the payload of the PES packets before it."""
    data = open(path, 'rb').read()
    want, which, keep = int(pid_hex, 16), int(which), int(keep)
    seen, before = 0, 0
    for n, p, pid, _, payload in packets(data):
        if pid != want:
            continue
        if p[1] & 0x40:
            seen += 1
            length, header = int.from_bytes(payload[4:6], 'big'), 9 + payload[8]
            if seen < which:
                before += length + 6 - header
            have, count = len(payload) - header, 1
        elif seen == which:
            have += len(payload)
            count += 1
        if seen == which and count == keep:
            if not length or have >= length + 6 - header:
                sys.exit('the PES packet is unbounded or already whole there')
            open(out, 'wb').write(data[:(n + 1) * 188])
            print(have, length + 6 - header, before)
            return
    sys.exit('no such PES packet')


{'pmts': pmts, 'scrambled': scrambled, 'damage': damage, 'cut': cut}[sys.argv[1]](*sys.argv[2:])
PY
pk() { python3 packets.py "$@"; }

small=(-f lavfi -i "testsrc=size=64x48:rate=25:duration=1")
tone() { echo "sine=frequency=$1:sample_rate=${2:-48000}:duration=1"; }
x264=(-pix_fmt yuv420p -c:v libx264 -preset veryfast)

# --- 1. ps2ts: a PMT that adds the AC-3 stream later, at the same version -----------------------
if command -v ps2ts >/dev/null && command -v ts2es >/dev/null; then
  echo "ps2ts: ffmpeg -f vob (MPEG-2 video, AC-3) through ps2ts"
  ff "${small[@]}" -f lavfi -i "$(tone 440)" -c:v mpeg2video -c:a ac3 -b:a 96k -f vob ps2ts.vob
  ps2ts -q ps2ts.vob ps2ts.ts
  is "ps2ts: its PMTs" "$(pk pmts ps2ts.ts | tr '\n' ' ')" "0066 v0 02:0068 0066 v0 02:0068,06:0067 "
  ts2es -q -pid 0x67 ps2ts.ts ref-ps2ts-ts2es.ac3
  ts2es -q -pid 0x68 ps2ts.ts ref-ps2ts-ts2es.m2v
  ff -i ps2ts.ts -map 0:a -c copy -f ac3 ref-ps2ts-ff.ac3
  [ -s ref-ps2ts-ts2es.ac3 ] && pass || fail "ps2ts: ts2es extracted no AC-3"
  same "ps2ts: ts2es and ffmpeg agree on the AC-3" ref-ps2ts-ts2es.ac3 ref-ps2ts-ff.ac3
  mkdir all-ps2ts
  run all -q --all=all-ps2ts/o ps2ts.ts
  quietly "ps2ts --all" all
  is "ps2ts --all: the files" "$(files all-ps2ts)" "o-0067.ac3 o-0068.m2v "
  same "ps2ts --all: the AC-3" all-ps2ts/o-0067.ac3 ref-ps2ts-ts2es.ac3
  same "ps2ts --all: the video" all-ps2ts/o-0068.m2v ref-ps2ts-ts2es.m2v
  run list -q --list=json ps2ts.ts
  quietly "ps2ts --list=json" list
  is "ps2ts --list=json: codec of 0067" "$(listed list.out 0067 codec)" "$(probed ps2ts.ts 0067 codec_name)"
  is "ps2ts --list=json: kind of 0067" "$(listed list.out 0067 kind)" audio
  run three -q ps2ts.ts v a
  quietly "ps2ts, three names" three
  [ -s a ] && pass || fail "ps2ts, three names: the audio file is empty"
  same "ps2ts, three names: the audio" a ref-ps2ts-ts2es.ac3
  same "ps2ts, three names: the video" v ref-ps2ts-ts2es.m2v
  rm -f v a
else
  echo "ps2ts or ts2es not found (apt-get install tstools): the ps2ts recording is left out"
fi

# --- 2. two recordings joined: other PIDs, another program, the same table versions --------------
echo "joined: cat of two ffmpeg -f mpegts recordings, programs 1 and 7"
ff "${small[@]}" -f lavfi -i "$(tone 440)" -c:v mpeg2video -c:a mp2 -f mpegts join-a.ts
ff -f lavfi -i "smptebars=size=64x48:rate=25:duration=1" -f lavfi -i "$(tone 660)" "${x264[@]}" \
  -c:a mp2 -mpegts_service_id 7 -mpegts_pmt_start_pid 0x1200 -mpegts_start_pid 0x300 \
  -f mpegts join-b.ts
is "joined: the first recording's PMT" "$(pk pmts join-a.ts | tr '\n' ' ')" "1000 v0 02:0100,03:0101 "
is "joined: the second recording's PMT" "$(pk pmts join-b.ts | tr '\n' ' ')" "1200 v0 1b:0300,03:0301 "
ff -i join-a.ts -map 0:v -c copy -f mpeg2video ref-join-0100.m2v -map 0:a -c copy -f mp2 ref-join-0101.mp2
ff -i join-b.ts -map 0:v -c copy -f h264 ref-join-0300.h264 -map 0:a -c copy -f mp2 ref-join-0301.mp2
cat join-a.ts join-b.ts >joined.ts
mkdir all-joined
run all -q --all=all-joined/o joined.ts
is "joined --all: status" "$status" 0
is "joined --all: the files" "$(files all-joined)" "o-0100.m2v o-0101.mp2 o-0300.h264 o-0301.mp2 "
same "joined --all: 0100" all-joined/o-0100.m2v ref-join-0100.m2v
same "joined --all: 0101" all-joined/o-0101.mp2 ref-join-0101.mp2
same "joined --all: 0300" all-joined/o-0300.h264 ref-join-0300.h264
same "joined --all: 0301" all-joined/o-0301.mp2 ref-join-0301.mp2
run list -q --list=json joined.ts
is "joined --list=json: status" "$status" 0
is "joined --list=json: the programs" \
  "$(python3 -c 'import json, sys; print(" ".join("%d:%04x" % (p["number"], p["pmt_pid"]) for p in json.load(open(sys.argv[1]))["programs"]))' list.out)" \
  "1:1000 7:1200"
is "joined --list=json: program of 0300" "$(listed list.out 0300 program)" 7
is "joined --list=json: program of 0101" "$(listed list.out 0101 program)" 1

# --- 3. SCTE-35 splice information from mpegtsmux ----------------------------------------------
if have_gst mpegtsmux && have_gst x264enc && have_gst h264parse && have_gst avenc_mp2 &&
  have_gst mpegaudioparse; then
  echo "scte: mpegtsmux scte-35-pid=500 with x264enc and avenc_mp2"
  gst videotestsrc num-buffers=25 ! video/x-raw,format=I420,width=64,height=48,framerate=25/1 \
    ! x264enc ! h264parse ! mpegtsmux name=m scte-35-pid=500 scte-35-null-interval=9000 \
    ! filesink location=scte.ts audiotestsrc num-buffers=20 ! audio/x-raw,rate=48000,channels=1 \
    ! audioconvert ! avenc_mp2 ! mpegaudioparse ! m.
  pmt=$(pk pmts scte.ts | head -1)
  # The SCTE-35 PID is in the PMT, wherever mpegtsmux puts it among the streams.
  case ",${pmt#* v0 }," in *,86:01f4,*) pass ;; *) fail "scte: no 86:01f4 in its PMT: $pmt" ;; esac
  is "scte: what ffprobe makes of 01f4" "$(probed scte.ts 01f4 codec_type) $(probed scte.ts 01f4 codec_name)" "data scte_35"
  ff -i scte.ts -map 0:a -c copy -f mp2 ref-scte.mp2 -map 0:v -c copy -f h264 ref-scte.h264
  run three -q scte.ts v a
  is "scte, three names: status" "$status" 0
  [ -s a ] && pass || fail "scte, three names: the audio file is empty"
  same "scte, three names: the audio" a ref-scte.mp2
  same "scte, three names: the video" v ref-scte.h264
  rm -f v a
  run list -q --list=json scte.ts
  is "scte --list=json: status" "$status" 0
  is "scte --list=json: kind of 0042" "$(listed list.out 0042 kind)" audio
  [ "$(listed list.out 01f4 kind)" != audio ] && pass || fail "scte --list=json: 01f4 listed as audio"
  # SCTE-35 comes in sections: listed as data, and no section taken for a broken PES packet.
  is "scte --list=json: kind of 01f4" "$(listed list.out 01f4 kind)" "$(probed scte.ts 01f4 codec_type)"
  is "scte --list=json: codec of 01f4" "$(listed list.out 01f4 codec)" "$(probed scte.ts 01f4 codec_name)"
  quietly "scte --list=json" list
else
  echo "mpegtsmux, x264enc, h264parse, avenc_mp2 or mpegaudioparse not found: the SCTE-35 recording is left out"
fi

# --- 4. VLC's CSA scrambling from the first packet ---------------------------------------------
# vlc_ts IN OUT MUX_OPTIONS: cvlc's ts muxer with MUX_OPTIONS, from IN to OUT through pipes
# (as nobody when run as root: VLC refuses root).
vlc_ts() {
  local as=()
  if [ "$(id -u)" = 0 ]; then as=(setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/nonexistent); fi
  "${as[@]}" timeout 60 cvlc -q --play-and-exit --no-interact fd://0 \
    --sout "#std{access=file,mux=ts{$3},dst=-}" vlc://quit <"$1" >"$2" 2>vlc.log ||
    { cat vlc.log; return 1; }
}
if ! command -v cvlc >/dev/null; then
  echo "cvlc not found (apt-get install vlc-bin vlc-plugin-base): the scrambled recordings are left out"
elif [ "$(id -u)" = 0 ] && ! command -v setpriv >/dev/null; then
  echo "running as root without setpriv, and VLC refuses root: the scrambled recordings are left out"
else
  echo "vlc: cvlc's ts muxer with csa-ck, all scrambled and the audio clear"
  ff "${small[@]}" -f lavfi -i "$(tone 440)" -c:v mpeg2video -c:a mp2 -f mpegts vlc-in.ts
  vlc_ts vlc-in.ts vlc-all.ts csa-ck=0123456789abcdef
  vlc_ts vlc-in.ts vlc-video.ts csa-ck=0123456789abcdef,no-crypt-audio
  # VLC's PMT has a version of its own and names the streams in an order of its own (it
  # changes from run to run): the streams are what counts.
  is "vlc: its PMT's streams" "$(pk pmts vlc-all.ts | awk 'NR == 1 { print $1; gsub(",", "\n", $3); print $3 }' | sort | tr '\n' ' ')" \
    "0020 02:0064 03:00c8 "
  declare -A scrambled_count
  for pid in 0064 00c8; do
    read -r n clear first <<<"$(pk scrambled vlc-all.ts "$pid")"
    is "vlc-all $pid: scrambled from its first packet on, no PES packet starts in the clear" "$first $clear" "1 0"
    scrambled_count[$pid]=$n
  done
  run list -q --list=json vlc-all.ts
  is "vlc-all --list=json: status" "$status" 0
  is "vlc-all --list=json: the streams" "$(ids list.out)" "0064 00c8"
  for pid in 0064 00c8; do
    n=${scrambled_count[$pid]}
    is "vlc-all --list=json: scrambled of $pid" "$(listed list.out "$pid" scrambled)" "$n"
    is "vlc-all --list=json: packets of $pid" "$(listed list.out "$pid" packets)" 0
    says_line "vlc-all --list=json" list "PID $pid: all $n of its packets are scrambled: nothing of it could be written"
  done
  is "vlc-all --list=json: kind of 0064" "$(listed list.out 0064 kind)" video
  is "vlc-all --list=json: kind of 00c8" "$(listed list.out 00c8 kind)" audio

  read -r n clear first <<<"$(pk scrambled vlc-video.ts 00c8)"
  is "vlc-video 00c8: clear" "$n $first" "0 0"
  read -r n clear first <<<"$(pk scrambled vlc-video.ts 0064)"
  is "vlc-video 0064: scrambled from its first packet on, no PES packet starts in the clear" "$first $clear" "1 0"
  ff -i vlc-video.ts -map 0:a -c copy -f mp2 ref-vlc-video.mp2
  mkdir all-vlc
  run all -q --all=all-vlc/o --list=json vlc-video.ts
  is "vlc-video --all: the files" "$(files all-vlc)" "o-00c8.mp2 "
  same "vlc-video --all: the clear audio" all-vlc/o-00c8.mp2 ref-vlc-video.mp2
  is "vlc-video --list=json: scrambled of 00c8" "$(listed all.out 00c8 scrambled)" 0
  is "vlc-video --list=json: scrambled of 0064" "$(listed all.out 0064 scrambled)" "$n"
  is "vlc-video --list=json: packets of 0064" "$(listed all.out 0064 packets)" 0
  says_line "vlc-video --list=json" all "PID 0064: all $n of its packets are scrambled: nothing of it could be written"
  if grep -q "PID 00c8.*scrambled" all.err; then fail "vlc-video: 00c8 said to be scrambled: $(cat all.err)"; else pass; fi
fi

# --- 5. a packet with transport_error_indicator -------------------------------------------------
echo "rec: transport_error_indicator on one video packet inside a PES packet"
ff -f lavfi -i "testsrc=size=176x144:rate=25:duration=1" -f lavfi -i "$(tone 440)" \
  -c:v mpeg2video -c:a mp2 -f mpegts rec.ts
read -r damaged size <<<"$(pk damage rec.ts tei.ts 0100)"
python3 "$tsp" walk rec.ts >rec.json
python3 "$tsp" walk tei.ts >tei.json
is "tei: the packets with the indicator (ts_packets.py)" "$(top rec.json tei) $(top tei.json tei)" "0 1"
video_bytes=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["streams"]["0100"]["bytes"])' rec.json)
run list -q --list=json tei.ts
is "tei --list=json: status" "$status" 0
is "tei --list=json: errors of 0100" "$(listed list.out 0100 errors)" 1
is "tei --list=json: lost of 0100" "$(listed list.out 0100 lost)" 0
is "tei --list=json: errors of 0101" "$(listed list.out 0101 errors)" 0
# The damaged packet is dropped: its payload is missing, nothing else.
is "tei --list=json: bytes of 0100 without packet $damaged" "$(listed list.out 0100 bytes)" "$((video_bytes - size))"
if grep -q "packets\? lost" list.err; then fail "tei --list=json: says packets were lost: $(cat list.err)"; else pass; fi

# --- 6. a recording cut inside a bounded PES packet ---------------------------------------------
echo "rec: cut at a packet boundary inside the second audio PES packet"
read -r have whole before <<<"$(pk cut rec.ts cut.ts 0101 2 5)"
ff -i rec.ts -map 0:a -c copy -f mp2 ref-rec.mp2
mkdir all-cut
run all -q --all=all-cut/o --list=json cut.ts
is "cut --all: status" "$status" 0
is "cut --all: what is said" "$(cat all.err)" \
  "Input ends inside a PES packet of PID 0101: $have of its $whole payload bytes are there"
is "cut --list=json: truncated_packets" "$(top all.out truncated_packets)" 1
# What came of the cut PES packet is written: the audio is the start of the whole one's.
is "cut --all: audio bytes" "$(stat -c %s all-cut/o-0101.mp2)" "$((before + have))"
cmp -s -n "$((before + have))" all-cut/o-0101.mp2 ref-rec.mp2 && pass ||
  fail "cut --all: the audio is not the start of ffmpeg's copy of the whole recording"

# --- 7. 188-byte packets, then 192-byte ones -----------------------------------------------------
echo "mixed: a 188-byte recording and a 192-byte one through a pipe"
ff "${small[@]}" -f lavfi -i "$(tone 440)" -c:v mpeg2video -c:a mp2 -mpegts_start_pid 0x200 \
  -f mpegts mixed-a.ts
ff -f lavfi -i "smptebars=size=64x48:rate=25:duration=1" -f lavfi -i "$(tone 660)" \
  -c:v mpeg2video -c:a mp2 -f mpegts -mpegts_m2ts_mode 1 mixed-b.m2ts
python3 "$tsp" walk mixed-b.m2ts >mixed-b.json
is "mixed: the 192-byte recording" \
  "$(python3 -c 'import json, sys; d = json.load(open(sys.argv[1])); print(d["packet_size"], " ".join("%04x" % p["pmt_pid"] for p in d["programs"]), " ".join(d["streams"]))' mixed-b.json)" \
  "192 0100 1011 1100"
ff -i mixed-a.ts -map 0:v -c copy -f mpeg2video ref-mixed-0200.m2v -map 0:a -c copy -f mp2 ref-mixed-0201.mp2
ff -i mixed-b.m2ts -map 0:v -c copy -f mpeg2video ref-mixed-1011.m2v -map 0:a -c copy -f mp2 ref-mixed-1100.mp2
mkdir mixed
status=0
cat mixed-a.ts mixed-b.m2ts | (cd mixed && "$bin" -q --all=j -) >mixed.out 2>mixed.err || status=$?
is "mixed --all: status" "$status" 0
is "mixed --all: the files" "$(files mixed)" "j-0200.m2v j-0201.mp2 j-1011.m2v j-1100.mp2 "
for f in 0200.m2v 0201.mp2 1011.m2v 1100.mp2; do same "mixed --all: $f" "mixed/j-$f" "ref-mixed-$f"; done
a_size=$(stat -c %s mixed-a.ts)
says_line "mixed --all" mixed "Sync lost at byte $a_size, found again at byte $((a_size + 4)) in 192-byte packets"

# The same with both halves at ffmpeg's own PIDs: the 188-byte half's video PID 0100 is the
# 192-byte half's PMT PID. The second PAT (version 0 again) moves program 1 to PMT 0100, which
# the PID carries from then on.
ff "${small[@]}" -f lavfi -i "$(tone 440)" -c:v mpeg2video -c:a mp2 -f mpegts plain-a.ts
ff -i plain-a.ts -map 0:v -c copy -f mpeg2video ref-plain-0100.m2v -map 0:a -c copy -f mp2 ref-plain-0101.mp2
mkdir plain
status=0
cat plain-a.ts mixed-b.m2ts | (cd plain && "$bin" -q --all=j -) >plain.out 2>plain.err || status=$?
is "plain+m2ts --all: status" "$status" 0
is "plain+m2ts --all: the files" "$(files plain)" "j-0100.m2v j-0101.mp2 j-1011.m2v j-1100.mp2 "
for f in 0100.m2v 0101.mp2; do same "plain+m2ts --all: $f" "plain/j-$f" "ref-plain-$f"; done
for f in 1011.m2v 1100.mp2; do same "plain+m2ts --all: $f" "plain/j-$f" "ref-mixed-$f"; done

# --- 8. AAC in a program stream -------------------------------------------------------------------
aacenc=
for element in avenc_aac voaacenc fdkaacenc; do
  if have_gst "$element"; then aacenc=$element; break; fi
done
if have_gst mpegpsmux && have_gst aacparse && have_gst x264enc && have_gst h264parse &&
  [ -n "$aacenc" ]; then
  echo "ps-aac: mpegpsmux with $aacenc, alone and with x264enc"
  gst audiotestsrc num-buffers=20 ! audio/x-raw,rate=48000,channels=1 ! audioconvert \
    ! "$aacenc" ! aacparse ! mpegpsmux ! filesink location=ps-aac.mpg
  gst videotestsrc num-buffers=25 ! video/x-raw,format=I420,width=64,height=48,framerate=25/1 \
    ! x264enc ! h264parse ! mpegpsmux name=m ! filesink location=ps-aac-video.mpg \
    audiotestsrc num-buffers=20 ! audio/x-raw,rate=44100,channels=2 ! audioconvert \
    ! "$aacenc" ! aacparse ! m.
  for name in ps-aac ps-aac-video; do
    is "$name: what ffprobe makes of c0" "$(probed "$name.mpg" c0 codec_name)" aac
    ff -i "$name.mpg" -map 0:a -c copy -f adts "ref-$name.aac"
    run list -q --list=json "$name.mpg"
    quietly "$name --list=json" list
    is "$name --list=json: codec of c0" "$(listed list.out c0 codec)" "$(probed "$name.mpg" c0 codec_name)"
    is "$name --list=json: sample_rate of c0" "$(listed list.out c0 sample_rate)" "$(probed "$name.mpg" c0 sample_rate)"
    is "$name --list=json: channels of c0" "$(listed list.out c0 channels)" "$(probed "$name.mpg" c0 channels)"
    mkdir "all-$name"
    run all -q --all="all-$name/o" "$name.mpg"
    quietly "$name --all" all
    same "$name --all: the AAC" "all-$name/o-c0.aac" "ref-$name.aac"
  done
  is "ps-aac-video --list=json: codec of e0" "$(listed list.out e0 codec)" "$(probed ps-aac-video.mpg e0 codec_name)"
  # mpegpsmux writes an end code: the three-name call ends at it, with status 0.
  run three -q ps-aac-video.mpg v a
  quietly "ps-aac-video, three names" three
  same "ps-aac-video, three names: the audio" a ref-ps-aac-video.aac
  rm -f v a
else
  echo "mpegpsmux, aacparse, x264enc, h264parse or an AAC encoder not found: AAC from mpegpsmux is left out"
fi
# ADTS copied into ffmpeg's program stream muxer, where it takes it.
ff -f lavfi -i "$(tone 440)" -c:a aac -f adts ff-aac.aac
if ffmpeg -nostdin -v error -y -i ff-aac.aac -c:a copy -f vob ff-aac.vob 2>ff-aac.log; then
  ff -i ff-aac.vob -map 0:a -c copy -f adts ref-ff-aac.aac
  aid=$(python3 -c 'import json, sys; print(f"{int(json.load(sys.stdin)["streams"][0]["id"], 16) & 0xff:02x}")' \
    < <(ffprobe -v error -of json -show_entries stream=id ff-aac.vob))
  run list -q --list=json ff-aac.vob
  is "ff-aac.vob --list=json: codec of $aid" "$(listed list.out "$aid" codec)" "$(probed ff-aac.vob "$aid" codec_name)"
  mkdir all-ff-aac
  run all -q --all=all-ff-aac/o ff-aac.vob
  same "ff-aac.vob --all: the AAC" "all-ff-aac/o-$aid.aac" ref-ff-aac.aac
else
  echo "ffmpeg -f vob refuses AAC ($(head -1 ff-aac.log)): left out"
fi

trap - ERR
finish
