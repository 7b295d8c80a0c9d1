#!/usr/bin/env python3
"""DVD titles dvdauthor cannot make, rewritten from a disc it makes, and what they play.

  make DIR      ffmpeg's sources, dvdauthor's disc of three titles and the titles rewritten:
                DIR/disc/VIDEO_TS and DIR/disc.json, the record of what each title plays
  packs RECORD DISC TITLE ANGLE OUT [--no-nav]
                the packs the title plays, in play order, from DISC's title VOBs (with
                --no-nav without the navigation packs, as mplayer -dumpstream writes them)
  video-packets FILE
                the number of PES packets of stream e0 in a program stream of 2048-byte packs
  lsdvd RECORD LSDVD_OUTPUT
                lsdvd -x -Oy's reading of the disc against the record: per title its angles,
                chapters and cells with their first and last sectors (one line per problem)

The titles, one title set (VTS 1), each cell one of dvdauthor's VOBs (its own VOB id, cell id
1), every source 352x288 MPEG-2 and AC-3 at 25 fps from ffmpeg -target pal-dvd, its own test
pattern and tone (and -aspect 4:3: unset, dvdauthor writes its own into the sequence headers,
and the disc's video would not be the source's):
  1 reorder   cells of three VOBs played 3, 1, 2: the cell playback and position entries
              reordered with their sectors, the programs still at cells 1, 2, 3
  2 repeat    cells of two VOBs played 1, 2, 1: a third cell entry with cell 1's sectors, VOB
              and cell id; three programs and chapters
  3 angles    an intro cell, an angle block of two cells, an outro: the two angles' VOBs
              (5 VOBUs each) interleaved in the title VOBs in units of 2, 2 and 1 VOBUs
              (A1 A2 B1 B2 A3 A4 B3 B4 A5 B5), their NAV packs' sectors and DSI set for it;
              programs at the intro, the block and the outro; the title table says 2 angles
The title VOBs are cut in two files (VTS_01_1.VOB, VTS_01_2.VOB) inside title 1's first
cell in file order (played second), off any VOBU's start: a reader goes from one file to the
next inside a VOBU. IFO and BUP are written alike; every table keeps its sectors (each fits in
the room dvdauthor left it), so no sector of the IFO moves.

In the angle block each VOBU's DSI says: nv_pck_lbn its new sector (PCI too); sml_pbi.category
0x4000 (interleaved unit) with 0x2000 on the unit's first VOBU and 0x1000 on its last; ilvu_ea
the unit's last sector, ilvu_sa the start of the same angle's next unit and size its length
(the last unit: ilvu_sa 0x7fffffff, size 0); sml_agli the next unit of each angle that comes
after this unit in time (0x7fffffff after the last); vobu_sri.next_vobu the same angle's next
VOBU (0x3fffffff after its last, as dvdauthor writes at a cell's end), every other search
pointer moved with its VOBU. Relative addresses count sectors from the NAV pack. Cell playback:
block mode first / last, block type angle, interleaved, seamless angle change; first_ilvu_end
the cell's first unit's last sector. The cell address table gives each angle's VOB its first
and last sector (they overlap); the VOBU address map and the time maps are made again.

The record (JSON): {"vobs": [sectors of each title VOB file], "cut": the second file's first
sector, "titles": [{"title", "case", "angles", "chapters", "duration" (the PGC's playback time,
seconds), "cells": [[first, last, vob_id, cell_id], ...] in PGC order, "plays": {"1": ..., "2":
...}}]}, per angle: "ranges" [[first, last, piece], ...] the sectors (inclusive, in the title
VOBs) a player reads, in order, piece the cell or angle block they belong to (from 1);
"sources" the source of each piece; "chapter_pieces" the piece each chapter starts at;
"chapter_starts" its time from the cells' playback times (seconds).
"""
import ast
import json
import os
import struct
import subprocess
import sys

SECTOR = 2048
END_OF_CELL = 0x3fffffff
NO_UNIT = 0x7fffffff
PCI = 0x2d      # PCI data in a NAV pack
DSI = 0x407     # DSI data in a NAV pack

# name: (lavfi video source, tone in Hz, seconds)
SOURCES = {
    'r1': ('testsrc', 330, 3), 'r2': ('smptebars', 440, 3), 'r3': ('rgbtestsrc', 550, 3),
    'p1': ('testsrc2', 660, 2), 'p2': ('yuvtestsrc', 770, 2),
    'intro': ('pal75bars', 880, 1.2), 'angle1': ('smptehdbars', 990, 3),
    'angle2': ('mandelbrot', 1100, 3), 'outro': ('pal100bars', 1210, 1.2),
}
TITLES = [('reorder', ['r1', 'r2', 'r3']), ('repeat', ['p1', 'p2']),
          ('angles', ['intro', 'angle1', 'angle2', 'outro'])]
UNITS = [2, 2, 1]  # VOBUs per interleaved unit


def u16(b, o):
    return struct.unpack_from('>H', b, o)[0]


def u32(b, o):
    return struct.unpack_from('>I', b, o)[0]


def put16(b, o, v):
    struct.pack_into('>H', b, o, v)


def put32(b, o, v):
    struct.pack_into('>I', b, o, v)


# Playback times: BCD hours, minutes, seconds and frames, the frame rate in the frame byte's
# top two bits (01: 25 fps).
def bcd(v):
    return (v >> 4) * 10 + (v & 15)


def to_bcd(v):
    return (v // 10) << 4 | v % 10


def time_frames(t):
    rate = {1: 25, 3: 30}[t[3] >> 6]
    return ((bcd(t[0]) * 60 + bcd(t[1])) * 60 + bcd(t[2])) * rate + bcd(t[3] & 0x3f), rate


def frames_time(frames, rate):
    s, f = divmod(frames, rate)
    m, s = divmod(s, 60)
    h, m = divmod(m, 60)
    return bytes([to_bcd(h), to_bcd(m), to_bcd(s), to_bcd(f) | {25: 0x40, 30: 0xc0}[rate]])


def add_times(times):
    total, rate = 0, 25
    for t in times:
        f, rate = time_frames(t)
        total += f
    return frames_time(total, rate)


class Pgc:
    """A program chain: its fixed part, command table, program map, cell playback and cell
    position entries, written back in dvdauthor's order."""

    def __init__(self, b):
        self.head = bytearray(b[:0xec])
        cmd = u16(b, 0xe4)
        self.commands = bytes(b[cmd:cmd + u16(b, cmd + 6) + 1]) if cmd else b''
        n_programs, n_cells = b[2], b[3]
        pm, cp, cpos = u16(b, 0xe6), u16(b, 0xe8), u16(b, 0xea)
        self.programs = list(b[pm:pm + n_programs])
        self.cells = [bytearray(b[cp + 24 * i:cp + 24 * i + 24]) for i in range(n_cells)]
        self.positions = [bytes(b[cpos + 4 * i:cpos + 4 * i + 4]) for i in range(n_cells)]

    def bytes(self):
        out = bytearray(self.head)
        out[2], out[3] = len(self.programs), len(self.cells)
        off = 0xec
        put16(out, 0xe4, off if self.commands else 0)
        out += self.commands
        put16(out, 0xe6, len(out))
        out += bytes(self.programs) + b'\0' * (len(self.programs) & 1)
        put16(out, 0xe8, len(out))
        for c in self.cells:
            out += c
        put16(out, 0xea, len(out))
        for p in self.positions:
            out += p
        return bytes(out)

    def set_time(self, t):
        self.head[4:8] = t


class Ifo:
    """An IFO file whose tables are rewritten in place: each in the sectors it had, up to the
    next table's (or the file's end)."""

    def __init__(self, path, pointers):
        self.path = path
        self.b = bytearray(open(path, 'rb').read())
        self.pointers = pointers

    def table(self, ptr):
        return self.b[u32(self.b, ptr) * SECTOR:]

    def put(self, ptr, data):
        start = u32(self.b, ptr) * SECTOR
        ends = [u32(self.b, p) * SECTOR for p in self.pointers if u32(self.b, p) * SECTOR > start]
        end = min(ends + [len(self.b)])
        if len(data) > end - start:
            raise SystemExit(f'{self.path}: table at {ptr:#x} grows past its sectors')
        self.b[start:end] = data + b'\0' * (end - start - len(data))

    def write(self):
        for name in (self.path, self.path[:-3] + 'BUP'):
            with open(name, 'wb') as f:
                f.write(self.b)


VMG_TABLES = [0xc4, 0xc8, 0xcc, 0xd0, 0xd4, 0xd8, 0xdc]
VTS_TABLES = [0xc8, 0xcc, 0xd0, 0xd4, 0xd8, 0xdc, 0xe0, 0xe4]
PTT, PGCIT, TMAPT, C_ADT, ADMAP = 0xc8, 0xcc, 0xd4, 0xe0, 0xe4


def read_pgcit(t):
    n = u16(t, 0)
    srps = [bytes(t[8 + 8 * i:12 + 8 * i]) for i in range(n)]
    pgcs = [Pgc(t[u32(t, 12 + 8 * i):]) for i in range(n)]
    return srps, pgcs


def write_pgcit(srps, pgcs):
    blobs = [p.bytes() for p in pgcs]
    off = 8 + 8 * len(pgcs)
    head, body = bytearray(8), bytearray()
    for srp, blob in zip(srps, blobs):
        head += srp + struct.pack('>I', off + len(body))
        body += blob
    put16(head, 0, len(pgcs))
    put32(head, 4, len(head) + len(body) - 1)
    return bytes(head + body)


def read_ptt(t):
    n = u16(t, 0)
    end = u32(t, 4) + 1
    offs = [u32(t, 8 + 4 * i) for i in range(n)] + [end]
    return [[(u16(t, o), u16(t, o + 2)) for o in range(offs[i], offs[i + 1], 4)]
            for i in range(n)]


def write_ptt(titles):
    head = bytearray(8 + 4 * len(titles))
    body = bytearray()
    for i, ptts in enumerate(titles):
        put32(head, 8 + 4 * i, len(head) + len(body))
        for pgcn, pgn in ptts:
            body += struct.pack('>HH', pgcn, pgn)
    put16(head, 0, len(titles))
    put32(head, 4, len(head) + len(body) - 1)
    return bytes(head + body)


def is_nav(p):
    return p[38:42] == b'\0\0\1\xbf' and p[1024:1028] == b'\0\0\1\xbf'


def run(*cmd, env=None, cwd=None):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, cwd=cwd)
    if r.returncode:
        raise SystemExit(f'{cmd[0]} failed: {r.stdout.decode(errors="replace")[-2000:]}')


def sources(d):
    for name, (video, tone, seconds) in SOURCES.items():
        run('ffmpeg', '-nostdin', '-v', 'error', '-y',
            '-f', 'lavfi', '-i', f'{video}=size=352x288:rate=25',
            '-f', 'lavfi', '-i', f'sine=frequency={tone}:sample_rate=48000:duration={seconds}',
            '-t', str(seconds), '-target', 'pal-dvd', '-s', '352x288', '-aspect', '4:3',
            '-b:v', '400k', '-ac', '2', '-b:a', '128k', os.path.join(d, name + '.mpg'))
    xml = ['<dvdauthor>', '<vmgm/>', '<titleset>', '<titles>']
    for _, names in TITLES:
        xml += ['<pgc>'] + [f'<vob file="{n}.mpg"/>' for n in names] + ['</pgc>']
    xml += ['</titles>', '</titleset>', '</dvdauthor>']
    with open(os.path.join(d, 'disc.xml'), 'w') as f:
        f.write('\n'.join(xml) + '\n')
    run('dvdauthor', '-o', 'disc', '-x', 'disc.xml', env=dict(os.environ, VIDEO_FORMAT='PAL'), cwd=d)


def vobus(vobs):
    """The VOBUs of the title VOBs: (first sector, last sector) of each, from its NAV pack."""
    out = []
    for s in range(0, len(vobs) // SECTOR):
        p = vobs[s * SECTOR:(s + 1) * SECTOR]
        if is_nav(p):
            out.append((s, s + u32(p, DSI + 8)))
    return out


def cell_sectors(c):
    return u32(c, 8), u32(c, 20)


def interleave(vobs, cells):
    """The VOBUs of the angle cells (each [first, last] of consecutive sectors), A's then B's as
    dvdauthor wrote them, rewritten interleaved in the same sectors. Returns the new bytes and
    each angle's units as lists of (new first, new last) VOBUs."""
    angles = []
    for first, last in cells:
        vs = [(s, e) for s, e in vobus(vobs) if first <= s <= last]
        assert vs[0][0] == first and vs[-1][1] == last, 'a cell not of whole VOBUs'
        units, i = [], 0
        for n in UNITS:
            units.append(vs[i:i + n])
            i += n
        assert i == len(vs), f'{len(vs)} VOBUs in an angle cell, not {sum(UNITS)}'
        angles.append(units)
    base = cells[0][0]
    assert cells[1][0] == cells[0][1] + 1
    out = bytearray(vobs)
    move = {}
    at = base
    new_units = [[] for _ in angles]
    for u in range(len(UNITS)):
        for a, units in enumerate(angles):
            unit = []
            for s, e in units[u]:
                out[at * SECTOR:(at + e - s + 1) * SECTOR] = vobs[s * SECTOR:(e + 1) * SECTOR]
                for k in range(e - s + 1):
                    move[s + k] = at + k
                unit.append((at, at + e - s))
                at += e - s + 1
            new_units[a].append(unit)
    assert at == cells[1][1] + 1

    def moved(old_nav, new_nav, v, backward):
        if v & END_OF_CELL == END_OF_CELL:
            return v
        off = v & 0x3fffffff
        target = move[old_nav - off if backward else old_nav + off]
        new_off = new_nav - target if backward else target - new_nav
        assert new_off >= 0, 'a search pointer turned round'
        return (v & 0xc0000000) | new_off

    back = {n: o for o, n in move.items()}
    for a, units in enumerate(new_units):
        for u, unit in enumerate(units):
            for k, (s, e) in enumerate(unit):
                old = back[s]
                p = memoryview(out)[s * SECTOR:(s + 1) * SECTOR]
                assert is_nav(p) and u32(p, DSI + 4) == old
                put32(p, PCI, s)
                put32(p, DSI + 4, s)
                category = 0x4000 | (0x2000 if k == 0 else 0) | (0x1000 if k == len(unit) - 1 else 0)
                put16(p, DSI + 32, category)
                put32(p, DSI + 34, unit[-1][1] - s)
                if u + 1 < len(units):
                    nxt = units[u + 1]
                    put32(p, DSI + 38, nxt[0][0] - s)
                    put16(p, DSI + 42, nxt[-1][1] - nxt[0][0] + 1)
                else:
                    put32(p, DSI + 38, NO_UNIT)
                    put16(p, DSI + 42, 0)
                for b in range(9):
                    addr, size = 0, 0
                    if b < len(new_units):
                        if u + 1 < len(units):
                            nxt = new_units[b][u + 1]
                            addr = nxt[0][0] - s
                            addr = addr if addr >= 0 else 0x80000000 | -addr
                            size = nxt[-1][1] - nxt[0][0] + 1
                        else:
                            addr = NO_UNIT
                    put32(p, DSI + 180 + 6 * b, addr)
                    put16(p, DSI + 184 + 6 * b, size)
                # The search pointers: next_video, fwda[19], next_vobu ahead; prev_vobu,
                # bwda[19], prev_video back.
                for i in range(42):
                    o = DSI + 234 + 4 * i
                    put32(p, o, moved(old, s, u32(p, o), backward=i >= 21))
    return bytes(out), new_units


def time_map(vobs, plays, tmu):
    """A PGC's time map: the VOBU playing at each whole tmu seconds of the plays (lists of
    VOBU first sectors per piece, each piece starting its own clock)."""
    entries, timeline, start = [], [], 0
    for piece in plays:
        ptm = [u32(vobs, s * SECTOR + PCI + 12) for s in piece]
        end = u32(vobs, piece[-1] * SECTOR + PCI + 16)
        for s, t in zip(piece, ptm):
            timeline.append((start + t - ptm[0], s))
        start += end - ptm[0]
    k = 1
    while k * tmu * 90000 < start:
        entries.append([s for t, s in timeline if t <= k * tmu * 90000][-1])
        k += 1
    return entries


def make(d):
    d = os.path.abspath(d)
    sources(d)
    vts_dir = os.path.join(d, 'disc', 'VIDEO_TS')
    vmg = Ifo(os.path.join(vts_dir, 'VIDEO_TS.IFO'), VMG_TABLES)
    vts = Ifo(os.path.join(vts_dir, 'VTS_01_0.IFO'), VTS_TABLES)
    vob_path = os.path.join(vts_dir, 'VTS_01_1.VOB')
    vobs = open(vob_path, 'rb').read()
    assert not os.path.exists(os.path.join(vts_dir, 'VTS_01_2.VOB'))
    srps, pgcs = read_pgcit(vts.table(PGCIT))
    ptts = read_ptt(vts.table(PTT))
    assert len(pgcs) == len(TITLES) and [len(p.cells) for p in pgcs] == [len(n) for _, n in TITLES]
    titles = []

    # 1: cells 3, 1, 2.
    reorder = pgcs[0]
    order = [2, 0, 1]
    reorder.cells = [reorder.cells[i] for i in order]
    reorder.positions = [reorder.positions[i] for i in order]

    # 2: cells 1, 2, 1; a program and a chapter at each.
    repeat = pgcs[1]
    repeat.cells.append(bytearray(repeat.cells[0]))
    repeat.positions.append(repeat.positions[0])
    repeat.programs = [1, 2, 3]
    repeat.set_time(add_times(bytes(c[4:8]) for c in repeat.cells))
    assert [p for p, _ in ptts[1] + ptts[2]] == [2] * len(ptts[1]) + [3] * len(ptts[2])
    ptts[1] = [(2, 1), (2, 2), (2, 3)]

    # 3: intro, the angle block, outro.
    angles = pgcs[2]
    block = [cell_sectors(angles.cells[1]), cell_sectors(angles.cells[2])]
    vobs, units = interleave(vobs, block)
    for i, mode in ((1, 1), (2, 3)):
        c = angles.cells[i]
        first_unit, last_unit = units[i - 1][0], units[i - 1][-1]
        # block mode, block type angle, seamless play kept, interleaved, STC kept, seamless
        # angle change
        c[0] = mode << 6 | 1 << 4 | (c[0] & 0x0a) | 1 << 2 | 1
        put32(c, 8, first_unit[0][0])
        put32(c, 12, first_unit[-1][1])
        put32(c, 16, last_unit[-1][0])
        put32(c, 20, last_unit[-1][1])
    angles.programs = [1, 2, 4]
    angles.set_time(add_times(bytes(angles.cells[i][4:8]) for i in (0, 1, 3)))
    ptts[2] = [(3, 1), (3, 2), (3, 3)]
    vts.put(PGCIT, write_pgcit(srps, pgcs))
    vts.put(PTT, write_ptt(ptts))

    # The cell address table: the angle VOBs' cells now spread over the block.
    cadt = bytearray(vts.table(C_ADT)[:u32(vts.table(C_ADT), 4) + 1])
    for i in range((len(cadt) - 8) // 12):
        o = 8 + 12 * i
        vob_id, cell_id = u16(cadt, o), cadt[o + 2]
        for a, c in enumerate(angles.cells[1:3]):
            if angles.positions[1 + a] == struct.pack('>HBB', vob_id, 0, cell_id):
                put32(cadt, o + 4, u32(c, 8))
                put32(cadt, o + 8, u32(c, 20))
    vts.put(C_ADT, bytes(cadt))

    # The VOBU address map: every VOBU's first sector, in sector order.
    starts = [s for s, _ in vobus(vobs)]
    vts.put(ADMAP, struct.pack('>I', 4 * len(starts) + 3) + b''.join(struct.pack('>I', s) for s in starts))

    # The record; the plays per angle, each piece a list of VOBUs.
    all_vobus = dict(vobus(vobs))
    # dvdauthor gave each source its own VOB id, in the order of the XML.
    names = [n for _, ns in TITLES for n in ns]
    plays_vobus = []
    for t, pgc in enumerate(pgcs):
        n_angles = 2 if pgc is angles else 1
        plays, record = {}, {}
        for a in range(1, n_angles + 1):
            pieces, cells, programs = [], [], []
            for ci, c in enumerate(pgc.cells):
                if ci + 1 in pgc.programs:
                    programs.append(len(pieces) + 1)
                if pgc is angles and ci in (1, 2):
                    # the block: cell 2 is angle 1's, cell 3 angle 2's
                    if ci != a:
                        continue
                    pieces.append([v for unit in units[a - 1] for v in unit])
                else:
                    first, last = cell_sectors(c)
                    pieces.append([(s, all_vobus[s]) for s in sorted(all_vobus) if first <= s <= last])
                cells.append(ci)
            plays[a] = pieces
            times = [time_frames(bytes(pgc.cells[ci][4:8]))[0] for ci in cells]
            record[str(a)] = {
                'ranges': [[s, e, i + 1] for i, piece in enumerate(pieces) for s, e in merge(piece)],
                'sources': [names[u16(pgc.positions[ci], 0) - 1] for ci in cells],
                'chapter_pieces': programs,
                'chapter_starts': [sum(times[:p - 1]) / 25 for p in programs],
            }
        plays_vobus.append(plays)
        titles.append({
            'title': t + 1, 'case': TITLES[t][0], 'angles': n_angles, 'chapters': len(ptts[t]),
            'duration': time_frames(bytes(pgc.head[4:8]))[0] / 25,
            'cells': [[u32(c, 8), u32(c, 20), u16(p, 0), p[3]] for c, p in zip(pgc.cells, pgc.positions)],
            'plays': record,
        })

    # The time maps: the first angle's VOBUs in play order.
    tm = bytearray(vts.table(TMAPT)[:u32(vts.table(TMAPT), 4) + 1])
    n = u16(tm, 0)
    assert n == len(pgcs)
    head, body = bytearray(8 + 4 * n), bytearray()
    for i in range(n):
        tmu = tm[u32(tm, 8 + 4 * i)]
        entries = time_map(vobs, [[s for s, _ in piece] for piece in plays_vobus[i][1]], tmu)
        put32(head, 8 + 4 * i, len(head) + len(body))
        body += struct.pack('>BBH', tmu, 0, len(entries)) + b''.join(struct.pack('>I', e) for e in entries)
    put16(head, 0, n)
    put32(head, 4, len(head) + len(body) - 1)
    vts.put(TMAPT, bytes(head + body))

    # The title table: 3 chapters for titles 2 and 3, 2 angles for title 3.
    tt = vmg.table(0xc4)
    for t in range(u16(tt, 0)):
        o = u32(vmg.b, 0xc4) * SECTOR + 8 + 12 * t
        vmg.b[o + 1] = titles[t]['angles']
        put16(vmg.b, o + 2, titles[t]['chapters'])
    vmg.write()
    vts.write()

    # The title VOBs in two files, the cut inside title 1's first cell in file order, off
    # its VOBUs' starts.
    first, last = min((c[0], c[1]) for c in titles[0]['cells'])
    cut = first + (last - first) // 2
    while cut in all_vobus:
        cut += 1
    with open(vob_path, 'wb') as f:
        f.write(vobs[:cut * SECTOR])
    with open(os.path.join(vts_dir, 'VTS_01_2.VOB'), 'wb') as f:
        f.write(vobs[cut * SECTOR:])
    with open(os.path.join(d, 'disc.json'), 'w') as f:
        json.dump({'vobs': [cut, len(vobs) // SECTOR - cut], 'cut': cut, 'titles': titles}, f, indent=1)


def merge(vs):
    """VOBUs as ranges of consecutive sectors."""
    out = []
    for s, e in vs:
        if out and out[-1][1] + 1 == s:
            out[-1][1] = e
        else:
            out.append([s, e])
    return out


def title_vobs(disc):
    vts_dir = os.path.join(disc, 'VIDEO_TS')
    names = sorted(n for n in os.listdir(vts_dir) if n.startswith('VTS_01_') and n.endswith('.VOB')
                   and n != 'VTS_01_0.VOB')
    return b''.join(open(os.path.join(vts_dir, n), 'rb').read() for n in names)


def played(record, title, angle):
    t = json.load(open(record))['titles'][title - 1]
    return t['plays'][str(angle)]['ranges']


def packs(record, disc, title, angle, out, no_nav=False):
    vobs = title_vobs(disc)
    with open(out, 'wb') as f:
        for s, e, _ in played(record, title, angle):
            for k in range(s, e + 1):
                p = vobs[k * SECTOR:(k + 1) * SECTOR]
                if not (no_nav and is_nav(p)):
                    f.write(p)


def video_packets(path):
    b = open(path, 'rb').read()
    n = 0
    for at in range(0, len(b), SECTOR):
        p = b[at:at + SECTOR]
        assert p[:4] == b'\0\0\1\xba', f'no pack header at {at}'
        i = 14 + (p[13] & 7)
        while i + 6 <= len(p) and p[i:i + 3] == b'\0\0\1':
            n += p[i + 3] == 0xe0
            i += 6 + u16(p, i + 4)
    return n


def check_lsdvd(record, text):
    got = ast.literal_eval(text[text.index('{'):])
    problems = []
    tracks = {t['ix']: t for t in got['track']}
    for t in json.load(open(record))['titles']:
        g = tracks.get(t['title'])
        name = f"title {t['title']} ({t['case']})"
        if g is None:
            problems.append(f'{name}: not read')
            continue
        if g['angles'] != t['angles']:
            problems.append(f"{name}: {g['angles']} angles, expected {t['angles']}")
        if len(g['chapter']) != t['chapters']:
            problems.append(f"{name}: {len(g['chapter'])} chapters, expected {t['chapters']}")
        cells = [[c['first_sector'], c['last_sector']] for c in g['cell']]
        if cells != [c[:2] for c in t['cells']]:
            problems.append(f"{name}: cells {cells}, expected {[c[:2] for c in t['cells']]}")
        if abs(g['length'] - t['duration']) > 0.001:
            problems.append(f"{name}: {g['length']} s, expected {t['duration']}")
    for p in problems:
        print(p)
    return 1 if problems else 0


def main(argv):
    cmd = argv[1]
    if cmd == 'make':
        make(argv[2])
    elif cmd == 'packs':
        packs(argv[2], argv[3], int(argv[4]), int(argv[5]), argv[6], '--no-nav' in argv[7:])
    elif cmd == 'video-packets':
        print(video_packets(argv[2]))
    elif cmd == 'lsdvd':
        return check_lsdvd(argv[2], open(argv[3]).read())
    else:
        raise SystemExit(__doc__)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
