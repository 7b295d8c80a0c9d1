/*
 * Works out how a title plays from raw IFO and navigation fields: which cells an angle uses, how
 * long a stored time lasts, what colour a palette entry means and where the next VOBU starts. The
 * functions keep no state. read_nav_pack supplies the fields that next_vobu needs to step from one
 * pack to the next until it returns none.
 */
#include "dvd/title.h"

#include <algorithm>
#include <cmath>

namespace dvd {

std::vector<Cell> played_cells(const Title& title, int angle) {
  std::vector<Cell> cells;
  for (const Cell& c : title.cells) {
    if (c.angle == 0 || c.angle == angle) cells.push_back(c);
  }
  return cells;
}

namespace {

// A BCD byte's value, or -1.
int bcd(std::uint8_t b) {
  const int high = b >> 4;
  const int low = b & 0x0F;
  return high > 9 || low > 9 ? -1 : high * 10 + low;
}

}  // namespace

std::int64_t playback_ticks(std::uint8_t hour, std::uint8_t minute, std::uint8_t second,
                            std::uint8_t frame_u) {
  const int h = bcd(hour);
  const int m = bcd(minute);
  const int s = bcd(second);
  // The mask drops the rate bits: 0x52 is rate 1 and BCD 12, so 12 * 3600 = 43200 ticks come on
  // top of the whole seconds.
  const int f = bcd(frame_u & 0x3F);
  if (h < 0 || m < 0 || s < 0 || f < 0) return 0;
  const std::int64_t whole = (std::int64_t{h} * 3600 + m * 60 + s) * 90000;
  switch (frame_u >> 6) {
    case 1:
      return whole + f * 3600;  // 25 frames a second
    case 3:
      return whole + f * 3003;  // 30000/1001
    default:
      return whole;
  }
}

std::uint32_t palette_rgb(std::uint32_t ycrcb) {
  const double y = (ycrcb >> 16) & 0xFF;
  const double cr = static_cast<double>((ycrcb >> 8) & 0xFF) - 128.0;
  const double cb = static_cast<double>(ycrcb & 0xFF) - 128.0;
  // Clamping keeps each channel within its 8 bits; y 255 with cr 127 gives a red of about 433,
  // which would spill past bit 23 once shifted.
  const auto clamp = [](double v) {
    return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, 255.0)));
  };
  const std::uint32_t r = clamp(y + 1.402 * cr);
  const std::uint32_t g = clamp(y - 0.344136 * cb - 0.714136 * cr);
  const std::uint32_t b = clamp(y + 1.772 * cb);
  return r << 16 | g << 8 | b;
}

std::optional<NavPack> read_nav_pack(const std::uint8_t* s) {
  const auto be32 = [s](std::size_t at) {
    return static_cast<std::uint32_t>(s[at]) << 24 | static_cast<std::uint32_t>(s[at + 1]) << 16 |
           static_cast<std::uint32_t>(s[at + 2]) << 8 | s[at + 3];
  };
  const auto start_code = [s](std::size_t at, std::uint8_t id) {
    return s[at] == 0 && s[at + 1] == 0 && s[at + 2] == 1 && s[at + 3] == id;
  };
  // Both packets have the same 0xBF start code, so the substream byte after the 6-byte header
  // tells PCI (0) from DSI (1).
  if (!start_code(0, 0xBA) || !start_code(38, 0xBF) || s[44] != 0x00 || !start_code(1024, 0xBF) ||
      s[1030] != 0x01) {
    return std::nullopt;
  }
  NavPack nav;
  nav.vobu_start_ptm = be32(45 + 12);
  nav.vobu_end_ptm = be32(45 + 16);
  nav.sector = be32(1031 + 4);
  nav.vobu_ea = be32(1031 + 8);
  nav.category = static_cast<std::uint16_t>(s[1031 + 32] << 8 | s[1031 + 33]);
  nav.ilvu_sa = be32(1031 + 38);
  return nav;
}

std::optional<std::uint32_t> next_vobu(std::uint32_t sector, std::uint32_t vobu_ea,
                                       std::uint16_t category, std::uint32_t ilvu_sa,
                                       std::uint32_t last_sector) {
  constexpr std::uint16_t kInUnit = 0x4000;
  constexpr std::uint16_t kUnitLast = 0x1000;
  // Both bits must be set to jump: category 0x5000 steps by ilvu_sa, 0x4000 by vobu_ea + 1. The
  // sum is 64-bit so that large fields cannot wrap back below last_sector.
  const std::uint64_t step = (category & (kInUnit | kUnitLast)) == (kInUnit | kUnitLast)
                                 ? std::uint64_t{ilvu_sa}
                                 : std::uint64_t{vobu_ea} + 1;
  const std::uint64_t next = std::uint64_t{sector} + step;
  // A step of 0, or one past the cell: the angle's cell ends.
  if (step == 0 || next > last_sector) return std::nullopt;
  return static_cast<std::uint32_t>(next);
}

}  // namespace dvd
