// The pure parts of reading a DVD title: playback times, palette colours, the navigation pack's
// fields and the step from VOBU to VOBU of one angle.
#include "dvd/title.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(DvdTitle, PlaybackTimes) {
  struct Case {
    std::uint8_t h, m, s, f;
    std::int64_t ticks;
  };
  const Case cases[] = {
      {0x00, 0x00, 0x00, 0x40, 0},
      {0x01, 0x02, 0x03, 0x40 | 0x24, (3600 + 120 + 3) * 90000LL + 24 * 3600},  // 25 fps
      {0x00, 0x00, 0x10, 0xC0 | 0x29, 10 * 90000LL + 29 * 3003},                 // 30000/1001
      {0x00, 0x59, 0x59, 0x00, (59 * 60 + 59) * 90000LL},  // no frame rate: whole seconds
      {0x0A, 0x00, 0x00, 0x40, 0},                         // not BCD
      {0x00, 0x00, 0x00, 0x40 | 0x1F, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(dvd::playback_ticks(c.h, c.m, c.s, c.f), c.ticks);
}

TEST(DvdTitle, PaletteColours) {
  EXPECT_EQ(dvd::palette_rgb(0x00EB8080), 0xEBEBEBu);
  EXPECT_EQ(dvd::palette_rgb(0x00108080), 0x101010u);
  // Y 81, Cr 240, Cb 90: R = 81 + 1.402 x 112 = 238, G = 81 + 0.344 x 38 - 0.714 x 112 = 14,
  // B = 81 - 1.772 x 38 = 14.
  EXPECT_EQ(dvd::palette_rgb(0x0051F05A), 0xEE0E0Eu);
  // Y 255, Cr 240: R clamped at 255; G = 255 - 0.714 x 112 = 175.
  EXPECT_EQ(dvd::palette_rgb(0x00FFF080), 0xFFAFFFu);
}

TEST(DvdTitle, NextVobuOfAnAngle) {
  struct Case {
    std::uint32_t sector, vobu_ea;
    std::uint16_t category;
    std::uint32_t ilvu_sa, last;
    std::optional<std::uint32_t> next;
  };
  const Case cases[] = {
      {100, 9, 0x0000, 0, 999, 110},       // not interleaved: the next VOBU follows
      {100, 9, 0x4000, 50, 999, 110},      // inside an interleaved unit: the same
      {100, 9, 0x5000, 50, 999, 150},      // the unit's last VOBU: the angle's next unit
      {100, 9, 0x7000, 50, 999, 150},      // first and last
      {100, 9, 0x1000, 50, 999, 110},      // "last" outside a unit means nothing
      {100, 9, 0x5000, 0, 999, std::nullopt},    // no next unit
      {100, 9, 0x5000, 900, 999, std::nullopt},  // past the cell
      {990, 9, 0x0000, 0, 999, std::nullopt},    // the cell's last VOBU
      {0xFFFFFFF0u, 0xFFFFFFFFu, 0, 0, 0xFFFFFFFFu, std::nullopt},  // no wrap round
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dvd::next_vobu(c.sector, c.vobu_ea, c.category, c.ilvu_sa, c.last), c.next)
        << c.sector << " " << c.category;
  }
}

void put32(std::vector<std::uint8_t>& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// A navigation pack as dvdauthor and ffmpeg's DVD muxer lay it out.
std::vector<std::uint8_t> nav_pack() {
  std::vector<std::uint8_t> s(2048, 0);
  const std::uint8_t pack[] = {0, 0, 1, 0xBA, 0x44};
  std::memcpy(s.data(), pack, sizeof pack);
  const std::uint8_t pci[] = {0, 0, 1, 0xBF, 0x03, 0xD4, 0x00};
  std::memcpy(s.data() + 38, pci, sizeof pci);
  const std::uint8_t dsi[] = {0, 0, 1, 0xBF, 0x03, 0xFA, 0x01};
  std::memcpy(s.data() + 1024, dsi, sizeof dsi);
  put32(s, 45 + 12, 48600);   // vobu_s_ptm
  put32(s, 1031 + 4, 1234);   // nv_pck_lbn
  put32(s, 1031 + 8, 37);     // vobu_ea
  s[1031 + 32] = 0x50;        // category: unit, its last VOBU
  put32(s, 1031 + 38, 80);    // ilvu_sa
  return s;
}

TEST(DvdTitle, NavigationPackFields) {
  const std::vector<std::uint8_t> s = nav_pack();
  const std::optional<dvd::NavPack> nav = dvd::read_nav_pack(s.data());
  ASSERT_TRUE(nav);
  EXPECT_EQ(nav->vobu_start_ptm, 48600u);
  EXPECT_EQ(nav->sector, 1234u);
  EXPECT_EQ(nav->vobu_ea, 37u);
  EXPECT_EQ(nav->category, 0x5000);
  EXPECT_EQ(nav->ilvu_sa, 80u);
  // Any of the telling bytes changed: no navigation pack.
  for (const std::size_t at : {std::size_t{3}, std::size_t{41}, std::size_t{44}, std::size_t{1027},
                               std::size_t{1030}}) {
    std::vector<std::uint8_t> other = s;
    other[at] ^= 0x01;
    EXPECT_FALSE(dvd::read_nav_pack(other.data())) << at;
  }
}

}  // namespace
