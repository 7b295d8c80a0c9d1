// libFuzzer target: what the tool reads of a DVD's IFO files and navigation packs, every field
// from the fuzzer's bytes. The bytes fill libdvdread's parsed structures (tests/support/
// ifo_builder.h: the title table, the part-of-title table, the PGCs with their cells, programs,
// stream controls and palette, the streams' attributes), then every title number is described
// with and without its title set. Checks, on every input:
//   - a described title has cells, each ending where or after it begins, chapters that name
//     its cells, stream IDs in their ranges and a known picture size;
//   - each angle plays every cell outside angle blocks and no cell of another angle;
//   - a navigation pack read from the bytes (after a first byte 0xff), and the step to the
//     next VOBU, never goes back, nor past the cell's last sector.
#include <cstdint>
#include <cstring>
#include <string>

#include "check.h"
#include "dvd/ifo.h"
#include "dvd/title.h"
#include "support/ifo_builder.h"

namespace {

class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(u8() << 8 | u8()); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(u16()) << 16 | u16(); }
  bool empty() const { return at_ >= size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

IfoModel model_of(Bytes& b) {
  IfoModel m;
  const int titles = b.u8() % 5;
  for (int i = 0; i < titles; ++i) m.titles.push_back({b.u8() % 4, b.u8() % 4, b.u8() % 4});
  const int units = b.u8() % 4;
  for (int t = 0; t < units; ++t) {
    std::vector<std::pair<std::uint16_t, std::uint16_t>> row;
    const int ptts = b.u8() % 6;
    for (int k = 0; k < ptts; ++k) row.push_back({static_cast<std::uint16_t>(b.u8() % 5), static_cast<std::uint16_t>(b.u8() % 6)});
    m.ptts.push_back(row);
  }
  const int pgcs = b.u8() % 4;
  for (int p = 0; p < pgcs; ++p) {
    IfoPgc pgc;
    const std::uint8_t flags = b.u8();
    pgc.no_cell_table = (flags & 1) != 0;
    pgc.no_program_map = (flags & 2) != 0;
    const int cells = b.u8() % 7;
    for (int c = 0; c < cells; ++c) {
      IfoCell cell;
      cell.first_sector = b.u32();
      cell.last_sector = (flags & 4) != 0 ? b.u32() : cell.first_sector + b.u16();
      cell.hour = b.u8();
      cell.minute = b.u8();
      cell.second = b.u8();
      cell.frame_u = b.u8();
      const std::uint8_t block = b.u8();
      cell.block_mode = block & 3;
      cell.block_type = (block >> 2) & 3;
      cell.interleaved = (block & 0x10) != 0;
      pgc.cells.push_back(cell);
    }
    const int programs = b.u8() % 5;
    for (int k = 0; k < programs; ++k) pgc.programs.push_back(b.u8() % 8);
    for (auto& a : pgc.audio_control) a = b.u16();
    for (int k = 0; k < 4; ++k) pgc.subp_control[static_cast<std::size_t>(k * 8)] = b.u32();
    for (auto& c : pgc.palette) c = b.u8() * 0x010101u;
    m.pgcs.push_back(pgc);
  }
  const int audio = b.u8() % 9;
  for (int i = 0; i < audio; ++i) {
    IfoAudio a;
    a.format = b.u8();
    a.channels = b.u8();
    a.language[0] = static_cast<char>(b.u8());
    a.language[1] = static_cast<char>(b.u8());
    m.audio.push_back(a);
  }
  const int subpictures = b.u8() % 33;
  for (int i = 0; i < subpictures; ++i) {
    IfoSubpicture s;
    s.language[0] = static_cast<char>(b.u8());
    s.language[1] = static_cast<char>(b.u8());
    s.extension = b.u8();
    m.subpictures.push_back(s);
  }
  const std::uint8_t video = b.u8();
  m.video_format = video & 3;
  m.picture_size = (video >> 2) & 3;
  m.aspect = (video >> 4) & 3;
  const std::uint8_t tables = b.u8();
  m.no_title_table = (tables & 1) != 0;
  m.no_ptt_table = (tables & 2) != 0;
  m.no_pgc_table = (tables & 4) != 0;
  return m;
}

void check_title(const dvd::Title& t) {
  check(!t.cells.empty(), "a described title has cells");
  for (const dvd::Cell& c : t.cells) {
    check(c.first_sector <= c.last_sector, "cells end where or after they begin");
    check(c.ticks >= 0 && c.angle >= 0, "cell times and angles not negative");
  }
  for (const dvd::Chapter& c : t.chapters) {
    check(c.cell < t.cells.size() && c.start >= 0 && c.start <= t.duration, "chapters name cells");
  }
  for (const dvd::AudioStream& a : t.audio) {
    check((a.id >= 0x80 && a.id <= 0x8F) || (a.id >= 0xA0 && a.id <= 0xA7) || (a.id >= 0xC0 && a.id <= 0xC7),
          "audio IDs in their ranges");
    check(a.channels >= 1 && a.channels <= 8, "channels from three bits");
    check(a.language.empty() || a.language.size() == 2, "languages of two letters");
  }
  for (const dvd::SubpictureStream& s : t.subpictures) {
    check(s.id >= 0x20 && s.id <= 0x3F, "subpicture IDs in their range");
  }
  check((t.width == 720 || t.width == 704 || t.width == 352) &&
            (t.height == 480 || t.height == 576 || t.height == 240 || t.height == 288),
        "a known picture size");
  for (int angle = 1; angle <= t.angles && angle <= 9; ++angle) {
    const std::vector<dvd::Cell> played = dvd::played_cells(t, angle);
    std::size_t outside = 0;
    for (const dvd::Cell& c : t.cells) outside += c.angle == 0;
    std::size_t kept_outside = 0;
    for (const dvd::Cell& c : played) {
      check(c.angle == 0 || c.angle == angle, "an angle plays no other angle's cells");
      kept_outside += c.angle == 0;
    }
    check(kept_outside == outside, "every angle plays the cells outside angle blocks");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size >= 2050 && data[0] == 0xFF) {
    // A navigation pack after the first byte, and the walk from it to the end of a cell as
    // long as the byte after it says.
    if (const std::optional<dvd::NavPack> nav = dvd::read_nav_pack(data + 1)) {
      const std::uint32_t last = nav->sector + data[2049] * 1000u;
      if (const std::optional<std::uint32_t> next =
              dvd::next_vobu(nav->sector, nav->vobu_ea, nav->category, nav->ilvu_sa, last)) {
        check(*next > nav->sector && *next <= last, "the next VOBU lies ahead, inside the cell");
      }
    }
    return 0;
  }
  Bytes bytes(data, size);
  IfoModel m = model_of(bytes);
  m.build();
  for (int n = 0; n <= static_cast<int>(m.titles.size()) + 1; ++n) {
    for (const bool with_set : {true, false}) {
      std::string why;
      const std::optional<dvd::Title> t = dvd::describe_title(m.vmg(), n, with_set ? &m.vts() : nullptr, why);
      if (t) check_title(*t);
      if (!t) check(!why.empty(), "an undescribed title says why");
    }
  }
  return 0;
}
