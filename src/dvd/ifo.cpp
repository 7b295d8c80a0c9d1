/*
 * Turns libdvdread's parsed tables into one self-contained title description. The disc's title
 * table leads to a title set and a title number within it, whose chapters name the PGCs to play;
 * their cells are gathered in that order, then summed into start times on which the chapters are
 * placed. Stream lists, picture size and palette come from the title set's attributes and a PGC's
 * control words. Table pointers and indexes taken from the disc are tested before use. A broken
 * link to the cells rejects the title with a reason, while a chapter that cannot be placed is
 * merely left out.
 */
#include "dvd/ifo.h"

#include <algorithm>

#include "common/fatal_error.h"

namespace dvd {

namespace {

// Two letters of an IFO's language code, or empty when they are not letters.
std::string language_of(std::uint16_t code) {
  // The first letter is in the high byte: 0x656E gives "en", and 0x454E gives "en" too once
  // lowered.
  const char a = static_cast<char>(code >> 8);
  const char b = static_cast<char>(code & 0xFF);
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(a) || !letter(b)) return {};
  std::string two{a, b};
  for (char& c : two) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return two;
}

// PGC numbers count from 1. The result still belongs to `vts`, and may be null even for a number
// in range, when the entry holds no PGC.
const pgc_t* pgc_of(const ifo_handle_t& vts, int pgcn) {
  const pgcit_t* table = vts.vts_pgcit;
  if (table == nullptr || table->pgci_srp == nullptr || pgcn < 1 || pgcn > table->nr_of_pgci_srp) {
    return nullptr;
  }
  return table->pgci_srp[pgcn - 1].pgc;
}

// Entry i of the title set's attributes says what a stream is; entry i of the PGC's controls says
// whether it is present and under which number.
void add_streams(const ifo_handle_t& vts, const pgc_t& pgc, Title& t) {
  const vtsi_mat_t* mat = vts.vtsi_mat;
  if (mat == nullptr) return;
  // The count comes from the disc, so it is capped at the 8 entries of both arrays.
  const int audio = std::min<int>(mat->nr_of_vts_audio_streams, 8);
  for (int i = 0; i < audio; ++i) {
    if ((pgc.audio_control[i] & 0x8000) == 0) continue;  // not in this PGC
    // Bits 8 to 10 hold the stream's number: control 0x8100 with format 0 gives n = 1 and id 0x81.
    const int n = (pgc.audio_control[i] >> 8) & 7;
    const audio_attr_t& a = mat->vts_audio_attr[i];
    AudioStream s;
    switch (a.audio_format) {
      // MPEG audio has a stream_id of its own, from 0xC0; the other ids are substream numbers
      // inside private stream 1.
      case 0:
        s.id = 0x80 + n;
        s.codec = "ac3";
        break;
      case 2:
      case 3:
        s.id = 0xC0 + n;
        s.codec = "mp2";
        break;
      case 4:
        s.id = 0xA0 + n;
        s.codec = "pcm_dvd";
        break;
      case 6:
        s.id = 0x88 + n;
        s.codec = "dts";
        break;
      default:
        s.id = 0x80 + n;
        s.codec = "unknown";
        break;
    }
    // Stored as one less than the number of channels: 5 means six.
    s.channels = a.channels + 1;
    if (a.lang_type == 1) s.language = language_of(a.lang_code);
    t.audio.push_back(s);
  }
  const bool wide = mat->vts_video_attr.display_aspect_ratio == 3;
  const int subpictures = std::min<int>(mat->nr_of_vts_subp_streams, 32);
  for (int i = 0; i < subpictures; ++i) {
    const std::uint32_t control = pgc.subp_control[i];
    if ((control & 0x80000000u) == 0) continue;
    const subp_attr_t& a = mat->vts_subp_attr[i];
    SubpictureStream s;
    // The number depends on the picture's shape: control 0x80010203 gives id 0x21 for a wide title
    // and 0x20 otherwise.
    s.id = 0x20 + static_cast<int>((control >> (wide ? 16 : 24)) & 0x1F);
    if (a.type == 1) s.language = language_of(a.lang_code);
    s.forced = a.lang_extension == 9;
    t.subpictures.push_back(s);
  }
  const video_attr_t& v = mat->vts_video_attr;
  const int lines = v.video_format == 1 ? 576 : 480;
  static constexpr int kWidths[4] = {720, 704, 352, 352};
  t.width = kWidths[v.picture_size & 3];
  // Size 3 also halves the height: 352x288 with 576 lines, 352x240 with 480.
  t.height = v.picture_size == 3 ? lines / 2 : lines;
}

}  // namespace

std::optional<Title> describe_title(const ifo_handle_t& vmg, int number, const ifo_handle_t* vts,
                                    std::string& why) {
  const tt_srpt_t* titles = vmg.tt_srpt;
  if (titles == nullptr || titles->title == nullptr || number < 1 || number > titles->nr_of_srpts) {
    why = "the disc's title table has no such title";
    return std::nullopt;
  }
  const title_info_t& info = titles->title[number - 1];
  Title t;
  t.number = number;
  t.title_set = info.title_set_nr;
  t.angles = std::max<int>(1, info.nr_of_angles);
  if (vts == nullptr) {
    why = format_message("its title set %d cannot be read", t.title_set);
    return std::nullopt;
  }
  const vts_ptt_srpt_t* ptts = vts->vts_ptt_srpt;
  // vts_ttn numbers the title within its title set, unlike `number`, which counts over the whole
  // disc.
  if (ptts == nullptr || ptts->title == nullptr || info.vts_ttn < 1 ||
      info.vts_ttn > ptts->nr_of_srpts) {
    why = format_message("title set %d has no title %d", t.title_set, info.vts_ttn);
    return std::nullopt;
  }
  const ttu_t& unit = ptts->title[info.vts_ttn - 1];
  if (unit.ptt == nullptr || unit.nr_of_ptts == 0) {
    why = "it has no chapter";
    return std::nullopt;
  }
  // The PGCs in the order the chapters reach them, each played from its first cell.
  std::vector<int> pgcs;
  for (int k = 0; k < unit.nr_of_ptts; ++k) {
    const int pgcn = unit.ptt[k].pgcn;
    // Chapters often share a PGC: PGCs 1, 1, 2 become 1, 2. Without this test the shared cells
    // would be played again.
    if (std::find(pgcs.begin(), pgcs.end(), pgcn) == pgcs.end()) pgcs.push_back(pgcn);
  }
  for (const int pgcn : pgcs) {
    const pgc_t* pgc = pgc_of(*vts, pgcn);
    // A PGC without cells may lack a playback table; one that claims cells may not.
    if (pgc == nullptr || (pgc->nr_of_cells > 0 && pgc->cell_playback == nullptr)) {
      why = format_message("its PGC %d is not in title set %d", pgcn, t.title_set);
      return std::nullopt;
    }
    if (t.cells.empty()) {
      t.pgc = pgcn;
      add_streams(*vts, *pgc, t);
      for (int i = 0; i < 16; ++i) t.palette[i] = palette_rgb(pgc->palette[i]);
    }
    int angle = 0;
    for (int c = 0; c < pgc->nr_of_cells; ++c) {
      const cell_playback_t& p = pgc->cell_playback[c];
      Cell cell;
      cell.pgc = pgcn;
      cell.number = c + 1;
      cell.first_sector = p.first_sector;
      cell.last_sector = p.last_sector;
      cell.ticks = playback_ticks(p.playback_time.hour, p.playback_time.minute,
                                  p.playback_time.second, p.playback_time.frame_u);
      cell.interleaved = p.interleaved != 0;
      if (p.block_type == BLOCK_TYPE_ANGLE_BLOCK) {
        // Cells of an angle block are numbered 1, 2, 3 as they come. A block that lacks its
        // first-cell mark still starts at 1, since `angle` is 0 outside a block.
        angle = p.block_mode == BLOCK_MODE_FIRST_CELL || angle == 0 ? 1 : angle + 1;
        cell.angle = angle;
        if (p.block_mode == BLOCK_MODE_LAST_CELL) angle = 0;
      } else {
        angle = 0;
      }
      // Readers compute a cell's length as last - first + 1 in unsigned arithmetic, which would
      // wrap to a huge count here.
      if (cell.last_sector < cell.first_sector) {
        why = format_message("its cell %d of PGC %d ends before it begins", c + 1, pgcn);
        return std::nullopt;
      }
      t.cells.push_back(cell);
    }
  }
  if (t.cells.empty()) {
    why = "it has no cell";
    return std::nullopt;
  }
  // Where each cell of angle 1 begins in the title.
  std::vector<std::int64_t> starts(t.cells.size(), 0);
  std::int64_t at = 0;
  for (std::size_t i = 0; i < t.cells.size(); ++i) {
    starts[i] = at;
    // Angles above 1 run in parallel with angle 1, so they add no time. Ticks 900, 450 (angle 1),
    // 450 (angle 2), 300 give starts 0, 900, 1350, 1350 and a duration of 1650.
    if (t.cells[i].angle <= 1) at += t.cells[i].ticks;
  }
  t.duration = at;
  for (int k = 0; k < unit.nr_of_ptts; ++k) {
    const pgc_t* pgc = pgc_of(*vts, unit.ptt[k].pgcn);
    const int pgn = unit.ptt[k].pgn;
    if (pgc == nullptr || pgc->program_map == nullptr || pgn < 1 || pgn > pgc->nr_of_programs) {
      continue;  // a chapter that names no program
    }
    const int first_cell = pgc->program_map[pgn - 1];
    const auto cell = std::find_if(t.cells.begin(), t.cells.end(), [&](const Cell& c) {
      // Cell numbers restart at 1 in each PGC, so both fields are needed to find the cell.
      return c.pgc == unit.ptt[k].pgcn && c.number == first_cell;
    });
    if (cell == t.cells.end()) continue;
    const std::size_t index = static_cast<std::size_t>(cell - t.cells.begin());
    // Numbered by the chapters kept: when the second of three is skipped, the third becomes
    // chapter 2.
    t.chapters.push_back({static_cast<int>(t.chapters.size()) + 1, starts[index], index});
  }
  return t;
}

}  // namespace dvd
