#!/usr/bin/env python3
"""The DVD test's fixtures, its reading of the discs (lsdvd's report and the IFO files) and its
checks of what the tool lists and writes.

Usage:
  png OUT W H X Y BW BH RRGGBB[,RRGGBB...]
        a transparent WxH RGBA image with a BWxBH box at X,Y in the colours given, in short
        runs when there are several (a long run-length coding: a unit over several packets)
  ref OUT.json LSDVD.txt DISC
        the reference of a disc: lsdvd -x -Oy's report (LSDVD.txt) held to a reading of the
        IFO files of DISC (the folder above VIDEO_TS): titles, their title set, title number,
        angles, cells, chapters and their start times, the streams and their languages and
        the palette; the IFO adds each title's PGC and the video size
  same-ref A.json B.json
        two discs' references are the same
  cells REF TITLE DISC DUMP OUT_PREFIX
        the title's cells cut from its title set's VOB files by lsdvd's sectors
        (OUT_PREFIX-1.vob, ...), their packs without the navigation packs against mplayer's
        dump; the cells joined where their time goes on (OUT_PREFIX-run-1.vob, ...: a new
        run where a cell's first video PTS is not past the last before it);
        OUT_PREFIX.counts.json: the PES packets of each stream in the dump, the navigation
        packets of the cells and each run's video duration (from its first PTS to the end of
        the picture of its last, 25 fps). Prints "CELLS SECONDS+SECONDS... NAVIGATION_PACKS
        ID:PACKETS..."
  codecs REF TITLE DUMP
        ffprobe's codec of each audio stream of the dump is the reference's
  lie DISC TITLE CELL SECONDS
        SECONDS more in the playback time of the title's cell and of its PGC, in the title
        set's IFO and in its BUP (which must hold the same bytes there); the cell's new time
  packs-length REF TITLE CELL DISC
        the cell's length by its navigation packs: its first VOBU's start (vobu_s_ptm in the
        PCI) to its last VOBU's end (vobu_e_ptm), in seconds
  split REF TITLE
        the sector in the middle of the title's second cell (a 2048-byte boundary inside the
        title, not at a cell)
  files REF TITLE PREFIX
        the files --all should write for the title: "ID KIND NAME" a line (video m2v, ac3,
        mp2, LPCM wav, sub and its idx), the chapters file last as "- chapters NAME"
  titles REF LIST.json
        --list=json of the disc against the reference
  text REF LIST.txt
        the text listing of the disc: a "title N:" line per title, the streams under it
  streams COUNTS.json LIST.json
        --title's --list=json: each stream's packets against the dump's
  made REF
        what the disc was made to have (the titles, cells, chapters and streams asked of
        dvdauthor), so that a tool that changes its ways is noticed rather than tested past
  idline REF TITLE ID
        the .idx's id line for the subpicture stream: "id: LANG, index: N" ("--" for none)
  duration LIST.json ID COUNTS.json
        the stream's duration in the listing is the sum of the runs', a frame either way
  idx REF TITLE ID IDX
        the index's palette (the PGC's, Y Cr Cb to RGB by BT.601 from studio range, 2 either
        way) and id line (the size: vobsub_check.py sub, against the video's, which the IFO's
        is)
  chapters REF TITLE FILE
        a chapters file in mkvmerge's simple format against the chapters' start times
  idx-shift HONEST.idx IDX AFTER SHIFT
        IDX is HONEST but for the times of its units from AFTER seconds on, which are SHIFT
        seconds later (a millisecond either way: both are rounded); there must be such a unit
  palette REF TITLE RRGGBB...
        the PGC's palette holds each colour given (3 either way: spumux's rounding)
Problems are printed one a line; the status is 1 when there is one.
"""
import ast
import json
import os
import re
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vobsub_check  # noqa: E402  (its reading of packs and PES headers)
from rgba_png import write_png  # noqa: E402

SECTOR = 2048
FRAME = 0.04  # a frame at 25 fps: the tolerance of times
# Two-letter IFO codes as the file names take them (ISO 639-2/T), for the languages used here.
LANGUAGES = {'en': 'eng', 'fr': 'fra', 'de': 'deu'}


def fail(message):
    print(message)
    sys.exit(1)


# --- fixtures -----------------------------------------------------------------------------------

def png(out, w, h, x0, y0, bw, bh, colours):
    w, h, x0, y0, bw, bh = map(int, (w, h, x0, y0, bw, bh))
    inks = [bytes.fromhex(c) + b'\xff' for c in colours.split(',')]

    def px(x, y):
        if not (x0 <= x < x0 + bw and y0 <= y < y0 + bh):
            return b'\0\0\0\0'
        return inks[((x // 6 + y // 2) * 7 // 5) % len(inks)]

    write_png(out, w, h, px)


# --- lsdvd's report -----------------------------------------------------------------------------

def lsdvd(path):
    """lsdvd -Oy's dictionary (the text before it, libdvdread's notes, left out)."""
    text = open(path, encoding='utf-8', errors='replace').read()
    at = text.find('lsdvd = {')
    if at < 0:
        fail(f'{path}: no lsdvd report')
    return ast.literal_eval(text[at + len('lsdvd = '):])


# --- the IFO files ------------------------------------------------------------------------------

def video_ts(disc):
    for name in ('VIDEO_TS', 'video_ts'):
        if os.path.isdir(os.path.join(disc, name)):
            return os.path.join(disc, name)
    fail(f'{disc}: no VIDEO_TS')


def u16(b, at):
    return struct.unpack('>H', b[at:at + 2])[0]


def u32(b, at):
    return struct.unpack('>I', b[at:at + 4])[0]


def bcd(v):
    return (v >> 4) * 10 + (v & 15)


def playback_seconds(b):
    """A playback time's four bytes (BCD hours, minutes, seconds, frames with the rate's code)."""
    rate = {1: 25, 3: 30000 / 1001}.get(b[3] >> 6)
    if rate is None:
        raise ValueError(f'playback time {b.hex()}: no frame rate')
    return bcd(b[0]) * 3600 + bcd(b[1]) * 60 + bcd(b[2]) + bcd(b[3] & 0x3f) / rate


def language(b, kind):
    """An attribute's language: the two letters when its type (KIND, the first byte's two bits
    under it) says there is one."""
    code = b[2:4]
    if kind != 1 or code == b'\0\0':
        return None
    return code.decode('ascii')


def read_ifo(disc):
    """The titles as the IFO files tell them."""
    folder = video_ts(disc)
    vmg = open(os.path.join(folder, 'VIDEO_TS.IFO'), 'rb').read()
    if vmg[:12] != b'DVDVIDEO-VMG':
        raise ValueError('VIDEO_TS.IFO: no VMG identifier')
    srpt = u32(vmg, 0xc4) * SECTOR
    titles = []
    for n in range(u16(vmg, srpt)):
        e = vmg[srpt + 8 + 12 * n:srpt + 20 + 12 * n]
        titles.append({'title': n + 1, 'angles': e[1], 'ptts': u16(e, 2), 'title_set': e[6], 'ttn': e[7]})
    sets = {}
    for t in titles:
        if t['title_set'] not in sets:
            sets[t['title_set']] = open(os.path.join(folder, f'VTS_{t["title_set"]:02d}_0.IFO'), 'rb').read()
        vts = sets[t['title_set']]
        if vts[:12] != b'DVDVIDEO-VTS':
            raise ValueError(f'VTS_{t["title_set"]:02d}_0.IFO: no VTS identifier')
        # The title's chapters: (PGC, program) pairs.
        ptt = u32(vts, 0xc8) * SECTOR
        count = u16(vts, ptt)
        offsets = [u32(vts, ptt + 8 + 4 * i) for i in range(count)] + [u32(vts, ptt + 4) + 1]
        first, end = offsets[t['ttn'] - 1], offsets[t['ttn']]
        chapters = [(u16(vts, ptt + o), u16(vts, ptt + o + 2)) for o in range(first, end, 4)]
        pgcn = chapters[0][0]
        if any(c[0] != pgcn for c in chapters):
            raise ValueError(f'title {t["title"]}: chapters in several PGCs: {chapters}')
        pgcit = u32(vts, 0xcc) * SECTOR
        pgc = pgcit + u32(vts, pgcit + 8 + 8 * (pgcn - 1) + 4)
        programs, ncells = vts[pgc + 2], vts[pgc + 3]
        cell_table = pgc + u16(vts, pgc + 0xe8)
        cells = [playback_seconds(vts[cell_table + 24 * i + 4:cell_table + 24 * i + 8]) for i in range(ncells)]
        program_map = pgc + u16(vts, pgc + 0xe6)
        entry = [vts[program_map + i] for i in range(programs)]
        starts = [sum(cells[:entry[pg - 1] - 1]) for _, pg in chapters]
        palette = [vts[pgc + 0xa4 + 4 * i + 1:pgc + 0xa4 + 4 * i + 4].hex() for i in range(16)]
        # The streams this PGC has (its control words), with the title set's attributes.
        audio = []
        for i in range(u16(vts, 0x202)):
            if not u16(vts, pgc + 0x0c + 2 * i) & 0x8000:
                continue
            a = vts[0x204 + 8 * i:0x20c + 8 * i]
            kind = a[0] >> 5
            base = {0: 0x80, 2: 0xc0, 3: 0xc0, 4: 0xa0, 6: 0x88}[kind]
            audio.append({'id': f'{base + i:02x}', 'format': kind, 'channels': (a[1] & 7) + 1,
                          'language': language(a, (a[0] >> 2) & 3)})
        subpictures = []
        for i in range(u16(vts, 0x254)):
            if not u32(vts, pgc + 0x1c + 4 * i) & 0x80000000:
                continue
            s = vts[0x256 + 6 * i:0x25c + 6 * i]
            subpictures.append({'id': f'{0x20 + i:02x}', 'language': language(s, s[0] & 3), 'forced': s[5] == 9})
        # The video's size: the standard's lines (PAL 576, NTSC 480), the size code's width,
        # half the lines for code 3. The code is in bits 5-3 of the second byte, where
        # dvdauthor writes it (libdvdread's picture_size reads bits 3-2).
        lines = 576 if (vts[0x200] >> 4) & 3 == 1 else 480
        code = (vts[0x201] >> 3) & 7
        if code > 3:
            raise ValueError(f'VTS_{t["title_set"]:02d}_0.IFO: video size code {code}')
        width, height = (720, 704, 352, 352)[code], lines // 2 if code == 3 else lines
        # Where the PGC and its cell playback table are in the file, for lie().
        t['at'] = {'pgc': pgc, 'cells': cell_table}
        t.update({'pgc': pgcn, 'duration': playback_seconds(vts[pgc + 4:pgc + 8]), 'cells': ncells,
                  'cell_times': cells, 'chapters': starts, 'palette': palette, 'audio': audio,
                  'subpictures': subpictures, 'width': width, 'height': height})
    return titles


# --- the reference ------------------------------------------------------------------------------

CODECS = {'ac3': 0, 'mpeg1': 2, 'mpeg2ext': 3, 'lpcm': 4, 'dts': 6}


def ref(out, report, disc):
    d = lsdvd(report)
    try:
        ifo = read_ifo(disc)
    except (ValueError, KeyError, IndexError, OSError) as e:
        fail(f'{disc}: the IFO files: {e}')
    problems = []
    tracks = d['track']
    if len(tracks) != len(ifo):
        fail(f'{disc}: lsdvd tells {len(tracks)} titles, the IFO {len(ifo)}')
    titles = []
    for tr, t in zip(tracks, ifo):
        n = t['title']
        where = f'{disc}: title {n}'
        chapters = [0.0]
        for c in tr['chapter'][:-1]:
            chapters.append(chapters[-1] + c['length'])
        # lsdvd's stream id is the audio format's base and the stream's number.
        audio = [{'id': a['streamid'][2:], 'format': CODECS.get(a['format'].strip()),
                  'channels': a['channels'],
                  'language': None if a['langcode'] in ('xx', '') else a['langcode']} for a in tr['audio']]
        subpictures = [{'id': s['streamid'][2:],
                        'language': None if s['langcode'] in ('xx', '') else s['langcode'],
                        'forced': s['content'] == 'Forced'} for s in tr.get('subp', [])]
        pairs = [('title set', tr['vts'], t['title_set']), ('title number', tr['ttn'], t['ttn']),
                 ('angles', tr['angles'], t['angles']), ('cells', len(tr['cell']), t['cells']),
                 ('chapters', len(tr['chapter']), len(t['chapters'])),
                 ('audio', audio, t['audio']), ('subpictures', subpictures, t['subpictures']),
                 ('palette', tr['palette'], t['palette']), ('width', tr['width'], t['width'])]
        for what, a, b in pairs:
            if a != b:
                problems.append(f'{where}: {what}: lsdvd {a}, the IFO {b}')
        for what, a, b in [('duration', [tr['length']], [t['duration']]),
                           ('chapter starts', chapters, t['chapters']),
                           ('cell lengths', [c['length'] for c in tr['cell']], t['cell_times'])]:
            if len(a) != len(b) or any(abs(x - y) > 0.0015 for x, y in zip(a, b)):
                problems.append(f'{where}: {what}: lsdvd {a}, the IFO {b}')
        titles.append({
            'title': n, 'title_set': t['title_set'], 'pgc': t['pgc'], 'duration': tr['length'],
            'angles': tr['angles'], 'cells': len(tr['cell']), 'chapters': chapters,
            'cell_sectors': [(c['first_sector'], c['last_sector']) for c in tr['cell']],
            'audio': [{'id': a['id'], 'codec': codec_of(a['format']), 'channels': a['channels'],
                       'language': a['language']} for a in audio],
            'subpictures': subpictures, 'palette': tr['palette'],
            'width': t['width'], 'height': t['height']})
    if problems:
        fail('\n'.join(problems))
    json.dump({'titles': titles}, open(out, 'w'), indent=1)
    for t in titles:
        print(f'  title {t["title"]}: title set {t["title_set"]}, PGC {t["pgc"]}, {t["duration"]:.3f} s, '
              f'{t["cells"]} cells, chapters at {", ".join(f"{c:.3f}" for c in t["chapters"])}, '
              f'audio {" ".join(a["id"] + "/" + str(a["language"]) for a in t["audio"])}, '
              f'subpictures {" ".join(s["id"] + "/" + str(s["language"]) + ("/forced" if s["forced"] else "") for s in t["subpictures"])}')


def codec_of(kind):
    """The listing's codec of an IFO audio format: ffprobe's name, as in a VOB's listing."""
    return {0: 'ac3', 2: 'mp2', 3: 'mp2', 4: 'pcm_dvd', 6: 'dts'}.get(kind)


def codecs(ref_path, n, dump):
    t = title_of(ref_path, n)
    probed = json.loads(vobsub_check.ffprobe('-show_entries', 'stream=id,codec_name', '-of', 'json',
                                             dump))['streams']
    by_id = {int(s['id'], 16) & 0xff: s['codec_name'] for s in probed if 'id' in s}
    got = [by_id.get(int(a['id'], 16)) for a in t['audio']]
    want = [a['codec'] for a in t['audio']]
    return [] if got == want else [f'{dump}: ffprobe\'s audio codecs {got}, the IFO\'s {want}']


def same_ref(a, b):
    if json.load(open(a)) != json.load(open(b)):
        fail(f'{a} and {b} differ')


def title_of(ref_path, n):
    titles = json.load(open(ref_path))['titles']
    for t in titles:
        if t['title'] == int(n):
            return t
    fail(f'{ref_path}: no title {n}')


# --- cells and the dump -------------------------------------------------------------------------

def title_set_sectors(disc, vts):
    """The title set's VOB files as one run of sectors, as libdvdread reads them."""
    folder = video_ts(disc)
    data = b''
    for part in range(1, 10):
        path = os.path.join(folder, f'VTS_{vts:02d}_{part}.VOB')
        if not os.path.exists(path):
            break
        data += open(path, 'rb').read()
    return data


def is_nav_pack(pack):
    """A pack whose first PES packet is private stream 2 (the PCI and DSI)."""
    at = 14 + (pack[13] & 7)
    if pack[at:at + 4] == b'\0\0\1\xbb':
        at += 6 + u16(pack, at + 4)
    return pack[at:at + 4] == b'\0\0\1\xbf'


def count_packets(data):
    counts = {}
    for start, code, end in vobsub_check.structures(data):
        if code in (0xba, 0xb9, 0xbb):
            continue
        key = f'{code:02x}'
        if code == 0xbd:
            _, _, at = vobsub_check.pes(data, start, end)
            key = f'{data[at]:02x}'
        counts[key] = counts.get(key, 0) + 1
    return counts


def video_pts(data):
    """The video's PTS in the packs, in their order."""
    out = []
    for start, code, end in vobsub_check.structures(data):
        if code == 0xe0:
            pts, _, _ = vobsub_check.pes(data, start, end)
            if pts is not None:
                out.append(pts)
    return out


def cells(ref_path, n, disc, dump, prefix):
    t = title_of(ref_path, n)
    data = title_set_sectors(disc, t['title_set'])
    packs = b''
    nav = 0
    runs = []  # the cells as runs of time: a cell whose video begins before the last ends
    spans = []  # each run's video: its first PTS to the end of its last PTS's picture
    last = None
    for i, (first, end) in enumerate(t['cell_sectors']):
        cell = data[first * SECTOR:(end + 1) * SECTOR]
        if len(cell) != (end - first + 1) * SECTOR:
            fail(f'title {n} cell {i + 1}: sectors {first}-{end} past the VOB files')
        open(f'{prefix}-{i + 1}.vob', 'wb').write(cell)
        for at in range(0, len(cell), SECTOR):
            pack = cell[at:at + SECTOR]
            if is_nav_pack(pack):
                nav += 1
            else:
                packs += pack
        stamps = video_pts(cell)
        if not stamps:
            fail(f'title {n} cell {i + 1}: no video PTS')
        if last is None or stamps[0] <= last:
            runs.append(b'')
            spans.append([stamps[0], last])
        runs[-1] += cell
        last = max(stamps)
        spans[-1][1] = last
    for k, run in enumerate(runs):
        open(f'{prefix}-run-{k + 1}.vob', 'wb').write(run)
    dumped = open(dump, 'rb').read()
    if packs != dumped:
        fail(f'title {n}: the cells\' packs without navigation ({len(packs)} bytes) are not '
             f'mplayer\'s dump ({len(dumped)} bytes)')
    counts = count_packets(dumped)
    seconds = [round((b - a) / 90000 + FRAME, 6) for a, b in spans]
    json.dump({'dump': counts, 'navigation_packs': nav, 'runs': seconds}, open(f'{prefix}.counts.json', 'w'))
    print(len(t['cell_sectors']), '+'.join(f'{x:g}' for x in seconds), nav,
          ' '.join(f'{k}:{v}' for k, v in sorted(counts.items())))


def bcd_of(v):
    return (v // 10) << 4 | v % 10


def later(b, seconds):
    """A playback time's four bytes SECONDS later (the frames byte as it was)."""
    s = bcd(b[0]) * 3600 + bcd(b[1]) * 60 + bcd(b[2]) + seconds
    return bytes([bcd_of(s // 3600), bcd_of(s // 60 % 60), bcd_of(s % 60), b[3]])


def lie(disc, n, cell, seconds):
    t = [t for t in read_ifo(disc) if t['title'] == int(n)][0]
    folder = video_ts(disc)
    spots = [t['at']['cells'] + 24 * (int(cell) - 1) + 4, t['at']['pgc'] + 4]
    ifo, bup = (os.path.join(folder, f'VTS_{t["title_set"]:02d}_0.{e}') for e in ('IFO', 'BUP'))
    files = {f: bytearray(open(f, 'rb').read()) for f in (ifo, bup)}
    for at in spots:
        if files[ifo][at:at + 4] != files[bup][at:at + 4]:
            fail(f'{bup} at {at}: {files[bup][at:at + 4].hex()}, the IFO {files[ifo][at:at + 4].hex()}')
        new = later(files[ifo][at:at + 4], int(seconds))
        for data in files.values():
            data[at:at + 4] = new
    for f, data in files.items():
        open(f, 'wb').write(data)
    print(f'{playback_seconds(files[ifo][spots[0]:spots[0] + 4]):.3f}')


def pci_times(pack):
    """A navigation pack's vobu_s_ptm and vobu_e_ptm."""
    at = 14 + (pack[13] & 7)
    if pack[at:at + 4] == b'\0\0\1\xbb':
        at += 6 + u16(pack, at + 4)
    pci = at + 6 + 1  # after the PES header and the substream byte
    return u32(pack, pci + 12), u32(pack, pci + 16)


def packs_length(ref_path, n, cell, disc):
    t = title_of(ref_path, n)
    first, end = t['cell_sectors'][int(cell) - 1]
    data = title_set_sectors(disc, t['title_set'])
    times = [pci_times(p) for p in (data[s * SECTOR:(s + 1) * SECTOR] for s in range(first, end + 1))
             if is_nav_pack(p)]
    if not times:
        fail(f'title {n} cell {cell}: no navigation pack')
    print(f'{(times[-1][1] - times[0][0]) / 90000:.6f}')


def split(ref_path, n):
    t = title_of(ref_path, n)
    if len(t['cell_sectors']) < 2:
        fail(f'title {n}: one cell')
    first, last = t['cell_sectors'][1]
    print((first + last) // 2)


# --- what the tool writes -----------------------------------------------------------------------

def stream_name(prefix, sid, lang):
    return f'{prefix}-{sid}' + (f'-{LANGUAGES[lang]}' if lang else '')


def files(ref_path, n, prefix):
    t = title_of(ref_path, n)
    print(f'e0 m2v {prefix}-e0.m2v')
    for a in t['audio']:
        ext = {'ac3': 'ac3', 'mp2': 'mp2', 'pcm_dvd': 'wav', 'dts': 'dts'}[a['codec']]
        print(f'{a["id"]} {ext} {stream_name(prefix, a["id"], a["language"])}.{ext}')
    for s in t['subpictures']:
        base = stream_name(prefix, s['id'], s['language'])
        print(f'{s["id"]} sub {base}.sub')
        print(f'{s["id"]} idx {base}.idx')
    print(f'- chapters {prefix}.chapters.txt')


def near(a, b):
    return isinstance(a, (int, float)) and not isinstance(a, bool) and abs(a - b) <= FRAME + 1e-6


def titles(ref_path, list_path):
    r = json.load(open(ref_path))['titles']
    try:
        got = json.load(open(list_path))
    except ValueError as e:
        return [f'{list_path}: {e}']
    problems = []
    head = {k: got.get(k) for k in ('schema', 'format')}
    if head != {'schema': 1, 'format': 'dvd'} or not isinstance(got.get('input'), str):
        problems.append(f'{list_path}: schema, input, format: {got.get("schema")!r}, '
                        f'{got.get("input")!r}, {got.get("format")!r}')
    listed = got.get('titles')
    if not isinstance(listed, list) or len(listed) != len(r):
        return problems + [f'{list_path}: titles {listed!r:.300}, expected {len(r)}']
    for t, g in zip(r, listed):
        where = f'{list_path}: title {t["title"]}'
        if not isinstance(g, dict):
            problems.append(f'{where}: {g!r}')
            continue
        for key in ('title', 'title_set', 'pgc', 'angles', 'cells'):
            if g.get(key) != t[key]:
                problems.append(f'{where}: {key} {g.get(key)!r}, expected {t[key]}')
        if not near(g.get('duration'), t['duration']):
            problems.append(f'{where}: duration {g.get("duration")!r}, expected {t["duration"]:.3f}')
        chapters = g.get('chapters')
        if not isinstance(chapters, list) or len(chapters) != len(t['chapters']) or \
                any(not isinstance(c, dict) or c.get('chapter') != i + 1 or not near(c.get('start'), s)
                    for i, (c, s) in enumerate(zip(chapters, t['chapters']))):
            problems.append(f'{where}: chapters {chapters!r}, expected starts {t["chapters"]}')
        audio = [{k: a[k] for k in ('id', 'codec', 'channels', 'language')} for a in t['audio']]
        if g.get('audio') != audio:
            problems.append(f'{where}: audio {g.get("audio")!r}, expected {audio}')
        if g.get('subpictures') != t['subpictures']:
            problems.append(f'{where}: subpictures {g.get("subpictures")!r}, expected {t["subpictures"]}')
    return problems


def text(ref_path, list_path):
    r = json.load(open(ref_path))['titles']
    lines = open(list_path, encoding='utf-8', errors='replace').read().splitlines()
    heads = [(i, int(m.group(1))) for i, l in enumerate(lines) if (m := re.match(r'title (\d+):', l))]
    problems = []
    if [n for _, n in heads] != [t['title'] for t in r]:
        return [f'{list_path}: title lines for {[n for _, n in heads]}, expected {[t["title"] for t in r]}']
    for (at, n), t, (end, _) in zip(heads, r, heads[1:] + [(len(lines), 0)]):
        block = '\n'.join(lines[at:end])
        # The streams, each by its id and its language (or none), somewhere under the title.
        for s in t['audio'] + t['subpictures']:
            line = [l for l in lines[at + 1:end] if re.search(rf'(^|\s){s["id"]}(\s|:|,|$)', l)]
            if len(line) != 1:
                problems.append(f'{list_path}: title {n}: {len(line)} lines of stream {s["id"]}')
            elif s['language'] and not re.search(rf'\b{s["language"]}\b', line[0]):
                problems.append(f'{list_path}: title {n}: no language {s["language"]} in {line[0]!r}')
        if not re.search(rf'\b{len(t["chapters"])} chapters?\b', block):
            problems.append(f'{list_path}: title {n}: no "{len(t["chapters"])} chapters" in {lines[at]!r}')
    return problems


def streams(counts_path, list_path):
    c = json.load(open(counts_path))
    want = dict(c['dump'])
    try:
        got = json.load(open(list_path))
    except ValueError as e:
        return [f'{list_path}: {e}']
    listed = {s['id']: s['packets'] for s in got.get('streams', [])}
    problems = []
    # The navigation packs, which mplayer leaves out, hold two packets each (PCI and DSI).
    if 'bf' in listed:
        want['bf'] = 2 * c['navigation_packs']
    if listed != want:
        problems.append(f'{list_path}: packets {dict(sorted(listed.items()))}, the dump '
                        f'{dict(sorted(want.items()))}')
    return problems


def bt601(ycrcb):
    y, cr, cb = bytes.fromhex(ycrcb)
    r = 1.164 * (y - 16) + 1.596 * (cr - 128)
    g = 1.164 * (y - 16) - 0.813 * (cr - 128) - 0.391 * (cb - 128)
    b = 1.164 * (y - 16) + 2.018 * (cb - 128)
    return [max(0, min(255, round(v))) for v in (r, g, b)]


def idx(ref_path, n, sid, idx_path):
    t = title_of(ref_path, n)
    lines = open(idx_path, encoding='ascii', errors='replace').read().splitlines()
    problems = []
    palette = [l for l in lines if l.startswith('palette:')]
    want = [bt601(c) for c in t['palette']]
    got = []
    if len(palette) == 1:
        got = [[int(c[i:i + 2], 16) for i in (0, 2, 4)] for c in re.findall(r'[0-9a-fA-F]{6}', palette[0])]
    if len(got) != 16 or any(abs(a - b) > 2 for g, w in zip(got, want) for a, b in zip(g, w)):
        problems.append(f'{idx_path}: {palette}, the PGC\'s palette is '
                        f'{", ".join("%02x%02x%02x" % tuple(w) for w in want)}')
    s = [s for s in t['subpictures'] if s['id'] == sid]
    if len(s) != 1:
        return problems + [f'title {n}: no subpicture stream {sid}']
    want_id = f'id: {s[0]["language"] or "--"}, index: {int(sid, 16) - 0x20}'
    ids = [l for l in lines if l.startswith('id:')]
    if ids != [want_id]:
        problems.append(f'{idx_path}: {ids}, expected {want_id!r}')
    return problems


def chapters(ref_path, n, path):
    t = title_of(ref_path, n)
    try:
        lines = open(path, encoding='utf-8').read().splitlines()
    except (OSError, UnicodeDecodeError) as e:
        return [f'{path}: {e}']
    want = len(t['chapters'])
    problems = []
    if len(lines) != 2 * want:
        problems.append(f'{path}: {len(lines)} lines, expected {2 * want}')
    for i, start in enumerate(t['chapters']):
        time, name = lines[2 * i:2 * i + 2] if len(lines) >= 2 * i + 2 else ('', '')
        m = re.fullmatch(rf'CHAPTER{i + 1:02d}=(\d\d):([0-5]\d):([0-5]\d\.\d\d\d)', time)
        if not m or not near(int(m.group(1)) * 3600 + int(m.group(2)) * 60 + float(m.group(3)), start):
            problems.append(f'{path}: {time!r}, chapter {i + 1} starts at {start:.3f} s')
        if name != f'CHAPTER{i + 1:02d}NAME=Chapter {i + 1:02d}':
            problems.append(f'{path}: {name!r}, expected CHAPTER{i + 1:02d}NAME=Chapter {i + 1:02d}')
    return problems


def made(ref_path):
    r = json.load(open(ref_path))['titles']
    got = [(t['title_set'], t['pgc'], t['cells'], [round(c, 3) for c in t['chapters']],
            [(a['id'], a['codec'], a['language']) for a in t['audio']],
            [(s['id'], s['language'], s['forced']) for s in t['subpictures']]) for t in r]
    en_fr = [('80', 'ac3', 'en'), ('81', 'ac3', 'fr')]
    want = [(1, 1, 3, [0, 2, 4], en_fr, [('20', 'en', False), ('21', 'fr', True)]),
            (1, 2, 2, [0, 3], en_fr, [('20', 'en', False)]),
            (2, 1, 2, [0, 1.6], [('c0', 'mp2', 'de'), ('a1', 'pcm_dvd', None)], [('20', None, False)])]
    return [] if got == want else [f'the disc has {got}, it was made to have {want}']


def idline(ref_path, n, sid):
    s = [s for s in title_of(ref_path, n)['subpictures'] if s['id'] == sid]
    if len(s) != 1:
        fail(f'title {n}: no subpicture stream {sid}')
    print(f'id: {s[0]["language"] or "--"}, index: {int(sid, 16) - 0x20}')


def duration(list_path, sid, counts_path):
    parts = json.load(open(counts_path))['runs']
    try:
        streams = [s for s in json.load(open(list_path))['streams'] if s['id'] == sid]
    except (ValueError, KeyError) as e:
        return [f'{list_path}: {e}']
    if len(streams) != 1 or not near(streams[0].get('duration'), sum(parts)):
        return [f'{list_path}: stream {sid}: duration {[s.get("duration") for s in streams]}, its '
                f'runs of time last {" + ".join(map(str, parts))} s']
    return []


def idx_shift(honest_path, path, after, shift):
    after, shift = float(after), float(shift)
    want, got = (open(p, encoding='ascii', errors='replace').read().splitlines() for p in (honest_path, path))
    if len(want) != len(got):
        return [f'{path}: {len(got)} lines, {honest_path} {len(want)}']
    stamp = re.compile(r'timestamp: (\d\d):(\d\d):(\d\d):(\d\d\d), (filepos: \w+)$')
    problems = []
    moved = 0
    for w, g in zip(want, got):
        mw, mg = stamp.match(w), stamp.match(g)
        if not mw or not mg:
            if w != g:
                problems.append(f'{path}: {g!r}, expected {w!r}')
            continue
        tw, tg = (int(m[1]) * 3600 + int(m[2]) * 60 + int(m[3]) + int(m[4]) / 1000 for m in (mw, mg))
        expected = tw if tw < after else tw + shift
        moved += tw >= after
        if mw[5] != mg[5] or abs(tg - expected) > 0.0011:
            problems.append(f'{path}: {g!r}, expected {expected:.4f} s and {mw[5]} ({w!r} in {honest_path})')
    if not moved:
        problems.append(f'{honest_path}: no unit from {after} s on')
    return problems


def palette(ref_path, n, *colours):
    t = title_of(ref_path, n)
    have = [bt601(c) for c in t['palette']]
    problems = []
    for c in colours:
        rgb = list(bytes.fromhex(c))
        if not any(all(abs(a - b) <= 3 for a, b in zip(rgb, h)) for h in have):
            problems.append(f'title {n}: colour {c} not in the palette {t["palette"]}')
    return problems


def main():
    command, args = sys.argv[1], sys.argv[2:]
    simple = {'png': png, 'ref': ref, 'same-ref': same_ref, 'cells': cells, 'split': split, 'files': files,
              'idline': idline, 'lie': lie, 'packs-length': packs_length}
    checks = {'titles': titles, 'text': text, 'streams': streams, 'idx': idx, 'chapters': chapters,
              'palette': palette, 'made': made, 'duration': duration,
              'codecs': codecs, 'idx-shift': idx_shift}
    if command in simple:
        simple[command](*args)
        return
    problems = checks[command](*args)
    for p in problems:
        print(p)
    sys.exit(1 if problems else 0)


if __name__ == '__main__':
    main()
