"""The listing's stream facts, durations and bit rates against ffprobe's, for facts_test.sh.

Usage:
  facts_compare.py probe NAME PROBE_JSON LISTING_JSON
      PROBE_JSON is ffprobe's -show_streams and -show_packets of the input, in JSON. Per
      audio and video stream: the facts the listing gives against ffprobe's, the facts every
      stream of its kind must have, the duration against the span of ffprobe's packets
      (first stamp to the end of the last), the bit rate against ffprobe's packet bytes over
      that duration; per input:
      no jumps and no changes (each input is one recording in one format).
  facts_compare.py cuts NAME FULL_LISTING CUT_LISTING...
      Each listing of the input cut short gives no fact the full input's listing does not
      give with the same value; every fact of the full listing's video stream shows up in
      some cut (or the cuts would prove nothing).
  facts_compare.py made NAME PROBE_JSON KEY=VALUE...
      ffprobe finds each KEY=VALUE in some stream of the input: what the input was made to
      have (a field order, a profile, a layout) is there, not lost on the way.
  facts_compare.py first-packet FILE STREAM_ID
      The offsets of the start and the end of the first packet of STREAM_ID (hex) in the
      program stream FILE, by a walk over its packs and packets.

probe and cuts print a line per check, "pass WHAT", "fail WHAT" or "note WHAT" (a fact
ffprobe gives that the listing does not, which no rule asks for), and exit 0 when they got
through their inputs.
"""
import json
import sys
from fractions import Fraction

# The listing's facts under ffprobe's keys, and how ffprobe's text reads as a value.
FFPROBE_KEYS = {
    'codec': 'str', 'profile': 'str', 'level': 'int', 'width': 'int', 'height': 'int',
    'sample_aspect_ratio': 'str', 'display_aspect_ratio': 'str', 'r_frame_rate': 'str',
    'field_order': 'str', 'sample_rate': 'int', 'channels': 'int', 'channel_layout': 'str',
    'bits_per_raw_sample': 'int',
}
# What ffprobe prints for a fact it does not know, where it prints anything.
UNKNOWN = {'unknown', 'N/A', '0/0', '0:1', '-99'}
REQUIRED = {
    'video': ['codec', 'width', 'height', 'r_frame_rate'],
    'audio': ['codec', 'sample_rate', 'channels', 'channel_layout'],
}
# The codecs whose every frame header states the bit rate, so that ffprobe's stream bit_rate
# is the header's figure (for AAC it is measured, for H.264 and the like it is none).
HEADER_RATE_CODECS = {'ac3', 'eac3', 'dts', 'mp2', 'mp3', 'pcm_dvd', 'mpeg1video'}
# Every key of the listing's facts, for the cuts: the ffprobe keys and the older ones.
FACT_KEYS = [k for k in FFPROBE_KEYS] + ['aspect_ratio', 'frame_rate', 'bits_per_sample',
                                          'max_bit_rate']


def verdict(ok, what):
    print(('pass ' if ok else 'fail ') + what)


def ffprobe_fact(stream, key):
    """ffprobe's value of key as the listing would write it, None when ffprobe knows none."""
    value = stream.get('codec_name' if key == 'codec' else key)
    if value is None or str(value) in UNKNOWN:
        return None
    return int(value) if FFPROBE_KEYS[key] == 'int' else str(value)


def listing_id(stream, transport):
    """The listing's id of an ffprobe stream: a PID as four hex digits in a transport
    stream; in a program stream the stream ID or the private stream 1 substream ID (ffprobe
    says 0x1e0 for e0, 0x80 for substream 80)."""
    n = int(stream['id'], 16)
    return f'{n:04x}' if transport else f'{n & 0xff:02x}'


def probe(name, probe_path, listing_path):
    probed = json.load(open(probe_path))
    listing = read_listing(listing_path)
    if listing is None:
        verdict(False, f'{name}: the tool printed no listing')
        return
    transport = listing['format'] == 'mpeg2-ts'
    ours = {s['id']: s for s in listing['streams']}
    packets = {}
    for p in probed.get('packets', []):
        packets.setdefault(p['stream_index'], []).append(p)
    streams = [s for s in probed['streams'] if s['codec_type'] in REQUIRED]
    verdict(len(streams) > 0, f'{name}: ffprobe finds audio or video in it')
    for theirs in streams:
        sid = listing_id(theirs, transport)
        where = f"{name} {sid} ({theirs['codec_name']})"
        s = ours.get(sid)
        if s is None:
            verdict(False, f'{where}: not in the listing')
            continue
        for key in FFPROBE_KEYS:
            expected = ffprobe_fact(theirs, key)
            got = s.get(key)
            if got is None and expected is None:
                continue
            if got is None:
                required = key in REQUIRED[theirs['codec_type']] or key == 'profile'
                if required:
                    verdict(False, f'{where}: {key} absent, ffprobe says {expected!r}')
                else:
                    print(f'note {where}: {key} absent, ffprobe says {expected!r}')
                continue
            verdict(got == expected, f'{where}: {key} {got!r}, ffprobe says '
                    f"{'none' if expected is None else repr(expected)}")
        if theirs['codec_name'] in HEADER_RATE_CODECS and 'max_bit_rate' in s:
            expected = theirs.get('bit_rate')
            expected = int(expected) if expected not in (None, 'N/A') else None
            verdict(s['max_bit_rate'] == expected,
                    f"{where}: max_bit_rate {s['max_bit_rate']}, ffprobe's header bit_rate {expected}")
        elif theirs['codec_name'] in HEADER_RATE_CODECS and theirs.get('bit_rate', 'N/A') != 'N/A':
            print(f"note {where}: max_bit_rate absent, ffprobe's header bit_rate {theirs['bit_rate']}")
        duration_and_rate(where, s, theirs, packets.get(theirs['index'], []))


def duration_and_rate(where, s, theirs, packets):
    """The listing's duration against the span of ffprobe's packets, within half a
    frame: both count whole frames, so a frame too many or too few is a fault, and what is
    left is the rounding of ffprobe's microseconds (and, for LPCM, of its packets' durations,
    which it takes as all alike). A video packet ffprobe gives no duration (MPEG-4 with
    B-frames in a transport stream) lasts a frame. The bit rate against ffprobe's packet
    bytes over that duration, within 1%."""
    if not packets:
        verdict(False, f'{where}: ffprobe read no packets')
        return
    video = theirs['codec_type'] == 'video'
    frame = float(1 / Fraction(theirs['r_frame_rate'])) if video else None
    durations = [float(p['duration_time']) if 'duration_time' in p else frame for p in packets]
    if None in durations:
        verdict(False, f"{where}: {durations.count(None)} of ffprobe's {len(packets)} packets "
                'have no duration; no duration to compare')
        return
    # From the first stamp to the end of the last packet, as the listing's stretch runs (the
    # stamps of ffmpeg's LPCM packets leave gaps the samples do not fill); the sum of the
    # packets' durations where ffprobe gives some packet no stamp. ffprobe's stamps here are
    # in 90 kHz ticks.
    if all('pts' in p and p['pts'] not in (None, 'N/A') for p in packets):
        ends = [int(p['pts']) / 90000 + d for p, d in zip(packets, durations)]
        total = max(ends) - min(int(p['pts']) for p in packets) / 90000
    else:
        total = sum(durations)
    frame = frame or max(durations)
    got = s.get('duration')
    verdict(got is not None and abs(got - total) <= frame / 2,
            f"{where}: duration {got}, ffprobe's packets last {total:.6f} "
            f'(a frame is {frame:.6f})')
    # ffmpeg hands its LPCM decoder each packet with the 3-byte header of its format (word
    # size, rate, channels); the listing counts the samples alone.
    header = 3 if theirs['codec_name'] == 'pcm_dvd' else 0
    size = sum(int(p['size']) - header for p in packets)
    verdict(s.get('bytes') == size, f"{where}: bytes {s.get('bytes')}, ffprobe's packets hold {size}")
    rate = size * 8 / total
    got = s.get('bit_rate')
    verdict(got is not None and abs(got - rate) <= rate / 100,
            f"{where}: bit_rate {got}, ffprobe's packets say {rate:.0f}")


def continuity(name, listing_path):
    listing = read_listing(listing_path)
    if listing is None:
        return
    moved = [f"{s['id']}: jumps {s['jumps']}, changes {s['changes']}"
             for s in listing['streams'] if s['jumps'] or s['changes']]
    verdict(not moved, f'{name}: one recording in one format, yet {"; ".join(moved)}')


def read_listing(path):
    """The listing in path; None when the run printed none (an input it refused)."""
    text = open(path, encoding='utf-8', errors='surrogateescape').read()
    return json.loads(text) if text.strip() else None


def cuts(name, full_path, cut_paths):
    full_listing = read_listing(full_path)
    if full_listing is None:
        verdict(False, f'{name}: the tool printed no listing of the full input')
        return
    full = {s['id']: s for s in full_listing['streams']}
    seen = {}
    listed = 0
    for path in cut_paths:
        try:
            listing = read_listing(path)
        except json.JSONDecodeError as e:
            verdict(False, f'{name}: {path} is not JSON: {e}')
            continue
        if listing is None:
            continue
        listed += 1
        wrong = []
        for s in listing['streams']:
            whole = full.get(s['id'])
            if whole is None:
                wrong.append(f"{s['id']}: not in the full input's listing (read as "
                             f"{listing['format']})")
                continue
            for key in FACT_KEYS:
                if s.get(key) is None:
                    continue
                seen.setdefault(s['id'], set()).add(key)
                if s[key] != whole.get(key):
                    wrong.append(f"{s['id']} {key}: {s[key]!r}, the full input's "
                                 f"{whole.get(key)!r}")
        verdict(not wrong, f"{name} cut at {listing['size']} bytes: {'; '.join(wrong)}")
    verdict(listed > 0, f'{name}: no cut gave a listing')
    video = next(s for s in full.values() if s['kind'] == 'video')
    missing = [k for k in FACT_KEYS if video.get(k) is not None and
               k not in seen.get(video['id'], set())]
    verdict(not missing, f"{name}: no cut gives {video['id']}'s {', '.join(missing)}")


def made(name, probe_path, wanted):
    streams = json.load(open(probe_path))['streams']
    for pair in wanted:
        key, value = pair.split('=', 1)
        found = [str(s.get(key)) for s in streams]
        verdict(value in found, f'{name}: made with {key} {value}, ffprobe finds {found}')


def first_packet(path, stream_id):
    data = open(path, 'rb').read()
    want = int(stream_id, 16)
    at = 0
    while at + 6 <= len(data):
        if data[at:at + 3] != b'\0\0\1':
            raise SystemExit(f'{path}: no start code at byte {at}')
        code = data[at + 3]
        if code == 0xBA:
            at += 14 + (data[at + 13] & 7) if data[at + 4] >> 6 == 1 else 12
        elif code == 0xB9:
            at += 4
        else:
            end = at + 6 + (data[at + 4] << 8 | data[at + 5])
            if code == want:
                print(at, end)
                return
            at = end
    raise SystemExit(f'{path}: no packet of stream {stream_id}')


def main():
    command, args = sys.argv[1], sys.argv[2:]
    if command == 'probe':
        probe(*args)
        continuity(args[0], args[2])
    elif command == 'cuts':
        cuts(args[0], args[1], args[2:])
    elif command == 'made':
        made(args[0], args[1], args[2:])
    elif command == 'first-packet':
        first_packet(*args)
    else:
        raise SystemExit(f'unknown command {command}')


if __name__ == '__main__':
    main()
