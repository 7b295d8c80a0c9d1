/*
 * Turns a short description of titles, chapters, cells and streams into the linked C structures
 * that code using libdvdread walks. The caller fills the public lists and flags; build() copies
 * them into private storage, takes the counts from the list sizes and joins the tables to two
 * handles by raw pointers. Until build() has run, both handles hold only null pointers. Values are
 * narrowed or masked to their field widths but not checked against each other, so inconsistent
 * discs can be described too.
 */
#pragma once

// libdvdread's parsed IFO structures built in memory, field by field: what ifoOpen gives for a
// disc's VIDEO_TS.IFO and one title set's VTS_xx_0.IFO. The tests describe titles with it, and
// the DVD fuzzer fills every field the tool reads from its bytes. The handles point into the
// object: build(), then use vmg() and vts() while it lives, unchanged.

#include <array>
#include <cstdint>
#include <vector>

#include <dvdread/ifo_types.h>

struct IfoCell {
  std::uint32_t first_sector = 0;
  std::uint32_t last_sector = 0;
  std::uint8_t hour = 0, minute = 0, second = 0, frame_u = 0x40;  // BCD; 0x40: 25 fps, frame 0
  unsigned block_mode = 0;  // BLOCK_MODE_*
  unsigned block_type = 0;  // BLOCK_TYPE_*
  bool interleaved = false;
};

// The cells and the program map are independent lists: with 4 cells, programs {1, 3} means program
// 1 plays cells 1-2 and program 2 cells 3-4. Nothing here checks that an entry names an existing
// cell.
struct IfoPgc {
  std::vector<IfoCell> cells;
  std::vector<std::uint8_t> programs;  // each program's first cell, from 1
  std::array<std::uint16_t, 8> audio_control{};
  std::array<std::uint32_t, 32> subp_control{};
  std::array<std::uint32_t, 16> palette{};
  bool no_cell_table = false;  // cell_playback left null
  bool no_program_map = false;
};

// A row of the disc-wide title table. ttn counts from 1 within the title set, so ttn 1 goes with
// ptts[0].
struct IfoTitle {
  int title_set = 1;
  int ttn = 1;
  int angles = 1;
};

struct IfoAudio {
  unsigned format = 0;  // 0 AC-3, 2 MPEG-1, 3 MPEG-2, 4 LPCM, 6 DTS
  unsigned channels = 1;  // less one
  char language[2] = {0, 0};
  int lang_type = -1;  // -1: 1 when a language is given, else 0
};

struct IfoSubpicture {
  char language[2] = {0, 0};
  std::uint8_t extension = 0;  // the code extension; 9: forced captions
};

class IfoModel {
 public:
  std::vector<IfoTitle> titles;
  // The title set: its titles' chapters (PGC, program), its PGCs, its streams.
  std::vector<std::vector<std::pair<std::uint16_t, std::uint16_t>>> ptts;
  std::vector<IfoPgc> pgcs;
  std::vector<IfoAudio> audio;
  std::vector<IfoSubpicture> subpictures;
  unsigned video_format = 1;  // 1 PAL
  unsigned picture_size = 0;  // 720
  unsigned aspect = 0;        // 0 4:3, 3 16:9
  bool no_title_table = false;
  bool no_ptt_table = false;
  bool no_pgc_table = false;

  // Can be called again after the description changes: the handles are cleared and every table is
  // refilled, which ends the use of pointers taken from an earlier build. Each backing vector
  // reaches its final size before a pointer into it is stored, because later growth could move the
  // elements.
  void build() {
    vmg_ = {};
    vts_ = {};
    title_info_.assign(titles.size(), title_info_t{});
    for (std::size_t i = 0; i < titles.size(); ++i) {
      title_info_[i].title_set_nr = static_cast<std::uint8_t>(titles[i].title_set);
      title_info_[i].vts_ttn = static_cast<std::uint8_t>(titles[i].ttn);
      title_info_[i].nr_of_angles = static_cast<std::uint8_t>(titles[i].angles);
      // Fixed at 1 whatever ptts holds; the real chapter counts are in the title set's own table,
      // filled below.
      title_info_[i].nr_of_ptts = 1;
    }
    tt_srpt_ = {};
    tt_srpt_.nr_of_srpts = static_cast<std::uint16_t>(titles.size());
    tt_srpt_.title = title_info_.data();
    // The flag removes only the link. The table behind it is still filled, so the handle looks
    // like one whose table was not loaded.
    vmg_.tt_srpt = no_title_table ? nullptr : &tt_srpt_;

    ptt_rows_.assign(ptts.size(), {});
    ttus_.assign(ptts.size(), ttu_t{});
    for (std::size_t t = 0; t < ptts.size(); ++t) {
      // Both numbers count from 1: {1, 2} is the second program of pgcs[0].
      for (const auto& [pgcn, pgn] : ptts[t]) ptt_rows_[t].push_back({pgcn, pgn});
      ttus_[t].nr_of_ptts = static_cast<std::uint16_t>(ptt_rows_[t].size());
      ttus_[t].ptt = ptt_rows_[t].empty() ? nullptr : ptt_rows_[t].data();
    }
    ptt_srpt_ = {};
    ptt_srpt_.nr_of_srpts = static_cast<std::uint16_t>(ttus_.size());
    ptt_srpt_.title = ttus_.data();
    vts_.vts_ptt_srpt = no_ptt_table ? nullptr : &ptt_srpt_;

    pgc_.assign(pgcs.size(), pgc_t{});
    cells_.assign(pgcs.size(), {});
    maps_.assign(pgcs.size(), {});
    srps_.assign(pgcs.size(), pgci_srp_t{});
    for (std::size_t p = 0; p < pgcs.size(); ++p) {
      const IfoPgc& in = pgcs[p];
      pgc_t& out = pgc_[p];
      for (const IfoCell& c : in.cells) {
        cell_playback_t cp{};
        cp.first_sector = c.first_sector;
        cp.last_sector = c.last_sector;
        cp.playback_time = {c.hour, c.minute, c.second, c.frame_u};
        // The masks keep values within two-bit fields: a block_mode of 5 is stored as 1.
        cp.block_mode = c.block_mode & 3;
        cp.block_type = c.block_type & 3;
        cp.interleaved = c.interleaved ? 1 : 0;
        cells_[p].push_back(cp);
      }
      maps_[p] = in.programs;
      // Eight-bit counts wrap: 300 cells are stored as 44, though all 300 stay in cells_.
      out.nr_of_cells = static_cast<std::uint8_t>(cells_[p].size());
      out.nr_of_programs = static_cast<std::uint8_t>(maps_[p].size());
      // Taken only after the last push_back. With no_cell_table the count stays, so 3 cells give
      // nr_of_cells 3 beside a null pointer; an empty list gives 0 and null.
      out.cell_playback = in.no_cell_table || cells_[p].empty() ? nullptr : cells_[p].data();
      out.program_map = in.no_program_map || maps_[p].empty() ? nullptr : maps_[p].data();
      for (int i = 0; i < 8; ++i) out.audio_control[i] = in.audio_control[static_cast<std::size_t>(i)];
      for (int i = 0; i < 32; ++i) out.subp_control[i] = in.subp_control[static_cast<std::size_t>(i)];
      for (int i = 0; i < 16; ++i) out.palette[i] = in.palette[static_cast<std::size_t>(i)];
      // The address stays good because pgc_ was sized before the loop and does not grow in it.
      srps_[p].pgc = &out;
    }
    pgcit_ = {};
    pgcit_.nr_of_pgci_srp = static_cast<std::uint16_t>(srps_.size());
    pgcit_.pgci_srp = srps_.empty() ? nullptr : srps_.data();
    vts_.vts_pgcit = no_pgc_table ? nullptr : &pgcit_;

    mat_ = {};
    mat_.nr_of_vts_audio_streams = static_cast<std::uint16_t>(audio.size());
    // Only the 8 slots of the attribute array are filled, while the count above keeps the list's
    // size: 10 entries give a count of 10 and 8 filled slots.
    for (std::size_t i = 0; i < audio.size() && i < 8; ++i) {
      audio_attr_t& a = mat_.vts_audio_attr[i];
      a.audio_format = audio[i].format & 7;
      a.channels = audio[i].channels & 7;
      a.lang_type = audio[i].lang_type >= 0 ? audio[i].lang_type & 3 : audio[i].language[0] != 0 ? 1 : 0;
      // The first letter goes in the high byte: "en" becomes 0x656E. The casts to unsigned bytes
      // keep a negative char from spreading its sign over the other letter.
      a.lang_code = static_cast<std::uint16_t>(static_cast<std::uint8_t>(audio[i].language[0]) << 8 |
                                               static_cast<std::uint8_t>(audio[i].language[1]));
    }
    mat_.nr_of_vts_subp_streams = static_cast<std::uint16_t>(subpictures.size());
    for (std::size_t i = 0; i < subpictures.size() && i < 32; ++i) {
      subp_attr_t& s = mat_.vts_subp_attr[i];
      // Unlike audio, the type cannot be set apart from the language: it is 1 exactly when the
      // first letter is not zero.
      s.type = subpictures[i].language[0] != 0 ? 1 : 0;
      s.lang_code = static_cast<std::uint16_t>(static_cast<std::uint8_t>(subpictures[i].language[0]) << 8 |
                                               static_cast<std::uint8_t>(subpictures[i].language[1]));
      s.code_extension = subpictures[i].extension;
    }
    mat_.vts_video_attr.video_format = video_format & 3;
    mat_.vts_video_attr.picture_size = picture_size & 3;
    mat_.vts_video_attr.display_aspect_ratio = aspect & 3;
    vts_.vtsi_mat = &mat_;
  }

  const ifo_handle_t& vmg() const { return vmg_; }
  const ifo_handle_t& vts() const { return vts_; }

 private:
  // Copying the object copies these pointers as they stand, so a copy's handles lead into the
  // source until build() is called on the copy.
  ifo_handle_t vmg_{};
  ifo_handle_t vts_{};
  tt_srpt_t tt_srpt_{};
  std::vector<title_info_t> title_info_;
  vts_ptt_srpt_t ptt_srpt_{};
  std::vector<ttu_t> ttus_;
  std::vector<std::vector<ptt_info_t>> ptt_rows_;
  pgcit_t pgcit_{};
  std::vector<pgci_srp_t> srps_;
  std::vector<pgc_t> pgc_;
  std::vector<std::vector<cell_playback_t>> cells_;
  std::vector<std::vector<std::uint8_t>> maps_;
  vtsi_mat_t mat_{};
};
