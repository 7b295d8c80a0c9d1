#include "sinks/vobsub.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "common/fatal_error.h"

namespace sinks {

// Black, white, greys, then blue, red, green, yellow, magenta and cyan, each light and dark:
// the colours a subtitle's four indices most often name are told apart.
const std::array<std::uint32_t, 16> kDefaultPalette = {
    0x000000, 0xf0f0f0, 0xcccccc, 0x999999, 0x3333fa, 0x1111bb, 0xfa3333, 0xbb1111,
    0x33fa33, 0x11bb11, 0xfafa33, 0xbbbb11, 0xfa33fa, 0xbb11bb, 0x33fafa, 0x11bbbb,
};

namespace {

constexpr std::size_t kPackHeader = 14;
constexpr std::size_t kPesHeader = 9;  // start code, length, two flag bytes, header length
constexpr std::size_t kPts = 5;
constexpr std::size_t kPadding = 6;  // a padding packet's start code and length

std::uint8_t byte(std::uint64_t v) { return static_cast<std::uint8_t>(v & 0xFF); }

}  // namespace

void VobSubSink::unit_begin(const events::Unit& unit) {
  judge(spu_.begin(unit.pts.has_value(), unit.size));
  if (unit.pts) {
    unit_offset_ = unit.offset;
    unit_pts_ = *unit.pts;
  }
}

void VobSubSink::bytes(const std::uint8_t* data, std::size_t size, Lender*) {
  if (spu_.in_unit()) held_.insert(held_.end(), data, data + size);
  spu_.feed(data, size);
}

void VobSubSink::unit_end() {
  if (spu_.in_unit()) packet_ends_.push_back(held_.size());
  judge(spu_.end());
}

void VobSubSink::judge(es::UnitEnd end) {
  if (end == es::UnitEnd::kNone) return;
  if (end == es::UnitEnd::kWhole) {
    write_unit();
  } else {
    ++broken_;
  }
  held_.clear();
  packet_ends_.clear();
}

void VobSubSink::write_unit() {
  entries_.push_back({written_, unit_offset_, unit_pts_});
  std::size_t at = 0;
  bool first = true;
  for (const std::size_t end : packet_ends_) {
    // A packet longer than a pack holds goes over several; an empty one takes a pack too.
    do {
      const std::size_t room = kPack - kPackHeader - kPesHeader - 1 - (first ? kPts : 0);
      const std::size_t take = std::min(room, end - at);
      write_pack(held_.data() + at, take, first);
      at += take;
      first = false;
    } while (at < end);
  }
}

void VobSubSink::write_pack(const std::uint8_t* data, std::size_t size, bool first) {
  std::uint8_t pack[kPack];
  const std::uint64_t scr = unit_pts_ & ((std::uint64_t{1} << 33) - 1);
  // '01' SCR[32..30] '1' SCR[29..15] '1' SCR[14..0] '1' extension(9) '1', mux rate
  // 25200 x 50 bytes a second and its two markers, reserved bits and no stuffing.
  const std::uint8_t header[kPackHeader] = {
      0x00, 0x00, 0x01, 0xBA,
      byte(0x44 | ((scr >> 27) & 0x38) | ((scr >> 28) & 0x03)),
      byte(scr >> 20),
      byte(((scr >> 12) & 0xF8) | 0x04 | ((scr >> 13) & 0x03)),
      byte(scr >> 5),
      byte(((scr << 3) & 0xF8) | 0x04),
      0x01,
      0x01, 0x89, 0xC3, 0xF8,
  };
  std::copy(header, header + kPackHeader, pack);
  const std::size_t pts = first ? kPts : 0;
  const std::size_t used = kPackHeader + kPesHeader + pts + 1 + size;
  std::size_t left = kPack - used;
  // Too little room for a padding packet: stuffing bytes in the PES header take it up.
  const std::size_t stuffing = left < kPadding ? left : 0;
  left -= stuffing;
  const std::size_t header_length = pts + stuffing;
  const std::size_t pes_length = 3 + header_length + 1 + size;
  std::uint8_t* p = pack + kPackHeader;
  *p++ = 0x00;
  *p++ = 0x00;
  *p++ = 0x01;
  *p++ = 0xBD;
  *p++ = byte(pes_length >> 8);
  *p++ = byte(pes_length);
  *p++ = first ? 0x81 : 0x80;  // MPEG-2 PES; data_alignment on the unit's start
  *p++ = first ? 0x80 : 0x00;  // PTS only
  *p++ = byte(header_length);
  if (first) {
    // '0010' PTS[32..30] '1' PTS[29..15] '1' PTS[14..0] '1'
    *p++ = byte(0x21 | ((scr >> 29) & 0x0E));
    *p++ = byte(scr >> 22);
    *p++ = byte(0x01 | ((scr >> 14) & 0xFE));
    *p++ = byte(scr >> 7);
    *p++ = byte(0x01 | ((scr << 1) & 0xFE));
  }
  p = std::fill_n(p, stuffing, 0xFF);
  *p++ = byte(0x20 | (index_.number & 0x1F));
  p = std::copy(data, data + size, p);
  if (left > 0) {
    const std::size_t padding = left - kPadding;
    *p++ = 0x00;
    *p++ = 0x00;
    *p++ = 0x01;
    *p++ = 0xBE;
    *p++ = byte(padding >> 8);
    *p++ = byte(padding);
    std::fill_n(p, padding, 0xFF);
  }
  sub_.write(pack, kPack);
  written_ += kPack;
}

void VobSubSink::close() {
  if (closed_) return;
  closed_ = true;
  if (spu_.in_packet() && spu_.in_unit()) packet_ends_.push_back(held_.size());
  judge(spu_.finish());
  sub_.close();
  std::pair<int, int> size = index_.size ? index_.size() : std::pair<int, int>{0, 0};
  if (size.first <= 0 || size.second <= 0) size = {720, 576};
  std::vector<std::pair<std::int64_t, std::uint64_t>> units;
  units.reserve(entries_.size());
  for (const Entry& e : entries_) {
    const std::int64_t ticks = index_.place ? index_.place(e.offset, e.pts) : 0;
    // To the nearest millisecond: 90 ticks each.
    units.emplace_back(ticks < 0 ? 0 : (ticks + 45) / 90, e.filepos);
  }
  const std::string text = vobsub_index(index_, size.first, size.second, units);
  idx_.write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  idx_.close();
}

std::string VobSubSink::flush_for_exit() {
  // The index tells nothing true before the run's end: it is left as it is (empty).
  std::string failures = sub_.flush_for_exit();
  return failures + idx_.flush_for_exit();
}

std::string vobsub_index(const VobSubSink::Index& index, int width, int height,
                         const std::vector<std::pair<std::int64_t, std::uint64_t>>& units) {
  std::string palette;
  for (std::size_t i = 0; i < index.palette.size(); ++i) {
    palette += format_message("%s%06x", i == 0 ? "" : ", ", index.palette[i] & 0xFFFFFFu);
  }
  const std::string language = index.language.size() == 2 ? index.language : "--";
  std::string text = format_message(
      "# VobSub index file, v7 (do not modify this line!)\n"
      "#\n"
      "size: %dx%d\n"
      "org: 0, 0\n"
      "scale: 100%%, 100%%\n"
      "alpha: 100%%\n"
      "smooth: OFF\n"
      "fadein/out: 50, 50\n"
      "align: OFF at LEFT TOP\n"
      "time offset: 0\n"
      "forced subs: OFF\n"
      "palette: %s\n"
      "custom colors: OFF, tridx: 0000, colors: 000000, 000000, 000000, 000000\n"
      "\n"
      "# Language index in use\n"
      "langidx: %d\n"
      "\n"
      "id: %s, index: %d\n",
      width, height, palette.c_str(), index.number, language.c_str(), index.number);
  for (const auto& [ms, filepos] : units) {
    const std::int64_t t = ms < 0 ? 0 : ms;
    char line[96];
    const int n = std::snprintf(line, sizeof line,
                                "timestamp: %02" PRId64 ":%02" PRId64 ":%02" PRId64 ":%03" PRId64
                                ", filepos: %09" PRIx64 "\n",
                                t / 3600000, t / 60000 % 60, t / 1000 % 60, t % 1000, filepos);
    text.append(line, static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace sinks
