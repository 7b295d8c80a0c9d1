// The .sup writer: PGS segments out of PES payload, each after its PG header with the unit's
// time stamps from the zero; segments split across payload calls at every byte, several in
// one unit, units cut inside a segment, and the shift of the time stamps.
#include "sinks/pgs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes segment(std::uint8_t type, std::size_t length, std::uint8_t fill) {
  Bytes s = {type, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  for (std::size_t i = 0; i < length; ++i) s.push_back(static_cast<std::uint8_t>(fill + i));
  return s;
}

const Bytes kPcs = segment(0x16, 19, 0x10);
const Bytes kEnd = segment(0x80, 0, 0);
const Bytes kOds = segment(0x15, 300, 0x40);  // a length over 255: both length bytes count

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// What the file holds for `s` in a unit with these (shifted) stamps.
std::string sup(std::uint32_t pts, std::uint32_t dts, const Bytes& s) {
  std::string out = "PG";
  for (const std::uint32_t v : {pts, dts}) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift & 0xFF);
  }
  return out + std::string(s.begin(), s.end());
}

struct Unit {
  std::optional<std::uint64_t> pts;
  std::optional<std::uint64_t> dts;
  std::vector<Bytes> calls;  // the payload, one entry a call
  bool ends = true;          // unit_end comes (not: the next unit begins, or the input ends)
};

struct Written {
  std::string written;
  std::uint64_t segments = 0;
  std::uint64_t broken = 0;
  int zero_asked = 0;
};

Written run(std::optional<std::uint64_t> zero, const std::vector<Unit>& units) {
  Written r;
  OutputFile file("stream 1200", "(memory)");
  file.attach_memory(&r.written);
  sinks::PgsSink sink(file, [&r, zero] {
    ++r.zero_asked;
    return zero;
  });
  for (const Unit& u : units) {
    events::Unit begin;
    begin.pts = u.pts;
    begin.dts = u.dts;
    sink.unit_begin(begin);
    for (const Bytes& b : u.calls) sink.bytes(b.data(), b.size(), nullptr);
    if (u.ends) sink.unit_end();
  }
  sink.close();
  r.segments = sink.segments();
  r.broken = sink.broken();
  return r;
}

// Several segments in one unit, split into two calls at every byte and into one call a byte:
// the same file each time, the segments as they came, under the unit's stamps.
TEST(PgsSink, SegmentsSplitAcrossCallsAnywhere) {
  const Bytes payload = join({kPcs, kOds, kEnd, kPcs});
  const std::string want =
      sup(900, 900, kPcs) + sup(900, 900, kOds) + sup(900, 900, kEnd) + sup(900, 900, kPcs);
  for (std::size_t cut = 0; cut <= payload.size(); ++cut) {
    SCOPED_TRACE(cut);
    const Bytes a(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(cut));
    const Bytes b(payload.begin() + static_cast<std::ptrdiff_t>(cut), payload.end());
    const Written r = run(100, {{1000, std::nullopt, {a, b}}});
    EXPECT_EQ(r.written, want);
    EXPECT_EQ(r.segments, 4u);
    EXPECT_EQ(r.broken, 0u);
  }
  std::vector<Bytes> bytewise;
  for (const std::uint8_t byte : payload) bytewise.push_back({byte});
  EXPECT_EQ(run(100, {{1000, std::nullopt, bytewise}}).written, want);
}

// A unit that does not hold its last segment whole: the segment is left out and counted,
// the whole ones before it are written, and the next unit starts afresh.
TEST(PgsSink, SegmentNotWholeInItsUnitIsLeftOut) {
  const Bytes ods_cut(kOds.begin(), kOds.begin() + 200);
  const Bytes header_cut(kPcs.begin(), kPcs.begin() + 2);
  struct Case {
    const char* name;
    std::vector<Unit> units;
    std::string want;
    std::uint64_t broken;
  };
  const std::vector<Case> cases = {
      {"unit ends inside a segment",
       {{1000, std::nullopt, {join({kPcs, ods_cut})}}, {2000, std::nullopt, {kEnd}}},
       sup(900, 900, kPcs) + sup(1900, 1900, kEnd),
       1},
      {"unit ends inside a segment header",
       {{1000, std::nullopt, {join({kPcs, header_cut})}}, {2000, std::nullopt, {kEnd}}},
       sup(900, 900, kPcs) + sup(1900, 1900, kEnd),
       1},
      {"next unit begins without the end of this one",
       {{1000, std::nullopt, {kPcs, ods_cut}, false}, {2000, std::nullopt, {kOds}}},
       sup(900, 900, kPcs) + sup(1900, 1900, kOds),
       1},
      {"input ends inside a segment",
       {{1000, std::nullopt, {kPcs}}, {2000, std::nullopt, {ods_cut}, false}},
       sup(900, 900, kPcs),
       1},
      {"every unit cut",
       {{1000, std::nullopt, {ods_cut}}, {2000, std::nullopt, {header_cut}}},
       "",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Written r = run(100, c.units);
    EXPECT_EQ(r.written, c.want);
    EXPECT_EQ(r.broken, c.broken);
  }
}

// The stamps in the headers: each unit's PTS, and its DTS or else its PTS, less the zero,
// modulo 2^32; the zero asked once, at the first unit with a PTS; the stream's own first PTS
// when the zero is not known; 0 for a unit without PTS.
TEST(PgsSink, TimesAreShiftedToTheZero) {
  constexpr std::uint64_t kWrap = std::uint64_t{1} << 33;
  struct Case {
    const char* name;
    std::optional<std::uint64_t> zero;
    std::vector<Unit> units;  // one segment each
    std::vector<std::pair<std::uint32_t, std::uint32_t>> want;
  };
  const std::vector<Case> cases = {
      {"PTS and DTS", 1000, {{5000, 4000, {kPcs}}}, {{4000, 3000}}},
      {"no DTS: the PTS", 1000, {{5000, std::nullopt, {kPcs}}}, {{4000, 4000}}},
      {"before the zero", 1000, {{999, std::nullopt, {kPcs}}}, {{0xFFFFFFFFu, 0xFFFFFFFFu}}},
      {"past 2^32 from the zero",
       0,
       {{(std::uint64_t{1} << 32) + 7, std::nullopt, {kPcs}}},
       {{7, 7}}},
      {"across the 2^33 wrap", kWrap - 90, {{10, kWrap - 10, {kPcs}}}, {{100, 80}}},
      {"zero unknown: the first PTS",
       std::nullopt,
       {{std::nullopt, std::nullopt, {kPcs}}, {5000, std::nullopt, {kPcs}}, {6000, 5500, {kPcs}}},
       {{0, 0}, {0, 0}, {1000, 500}}},
      {"no PTS: 0, not shifted", 1000, {{std::nullopt, std::nullopt, {kPcs}}}, {{0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string want;
    for (const auto& [pts, dts] : c.want) want += sup(pts, dts, kPcs);
    const Written r = run(c.zero, c.units);
    EXPECT_EQ(r.written, want);
    const bool stamped = std::any_of(c.units.begin(), c.units.end(),
                                     [](const Unit& u) { return u.pts.has_value(); });
    EXPECT_EQ(r.zero_asked, stamped ? 1 : 0);
  }
}

}  // namespace
