// Subpicture units over their PES packets, and PGS display sets over their segments: a table
// of packet sequences and what each call says.
#include "es/subtitle_units.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A subpicture unit of `size` bytes whose control sequence begins at `control`.
Bytes unit(std::size_t size, std::size_t control = 4) {
  Bytes b(size, 0x5A);
  if (size > 0) b[0] = static_cast<std::uint8_t>(size >> 8);
  if (size > 1) b[1] = static_cast<std::uint8_t>(size);
  if (size > 2) b[2] = static_cast<std::uint8_t>(control >> 8);
  if (size > 3) b[3] = static_cast<std::uint8_t>(control);
  return b;
}

Bytes slice(const Bytes& b, std::size_t from, std::size_t to) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to));
}

struct Packet {
  bool pts;
  Bytes payload;
  std::int64_t promised = -2;  // -2: the payload's size; -1: unbounded
  bool ends = true;            // end() comes
};

// Each call's verdict, one letter a call: begin, end, then finish at the end ('.' nothing,
// 'W' whole, 'B' broken).
std::string verdicts(const std::vector<Packet>& packets) {
  es::SpuAssembler spu;
  const auto letter = [](es::UnitEnd e) {
    return e == es::UnitEnd::kWhole ? 'W' : e == es::UnitEnd::kBroken ? 'B' : '.';
  };
  std::string out;
  for (const Packet& p : packets) {
    const std::int64_t promised =
        p.promised == -2 ? static_cast<std::int64_t>(p.payload.size()) : p.promised;
    out += letter(spu.begin(p.pts, promised));
    // Byte by byte: a unit's header may come in pieces.
    for (const std::uint8_t b : p.payload) spu.feed(&b, 1);
    if (p.ends) out += letter(spu.end());
    out += ' ';
  }
  out += letter(spu.finish());
  return out;
}

TEST(SpuAssembler, UnitsOverTheirPackets) {
  const Bytes big = unit(5000);
  const Bytes small = unit(40);
  struct Case {
    const char* name;
    std::vector<Packet> packets;
    std::string expected;
  };
  const Case cases[] = {
      {"OnePacket", {{true, small}}, ".W ."},
      {"ThreePackets",
       {{true, slice(big, 0, 2000)}, {false, slice(big, 2000, 4000)}, {false, slice(big, 4000, 5000)}},
       ".. .. .W ."},
      {"HeaderOverTwoPackets", {{true, slice(small, 0, 1)}, {false, slice(small, 1, 40)}}, ".. .W ."},
      {"BytesPastTheSizeGoWithIt", {{true, [&] {
                                       Bytes b = small;
                                       b.insert(b.end(), 10, 0xFF);
                                       return b;
                                     }()}},
       ".W ."},
      {"UnboundedPacket", {{true, small, -1}}, ".W ."},
      // The next unit's first packet comes before the last of this one.
      {"NextStampCutsItShort", {{true, slice(big, 0, 2000)}, {true, small}}, ".. BW ."},
      // Its first packet was not seen: a run of such packets is one broken unit, and the unit
      // after it is whole.
      {"StartNotSeen", {{false, slice(big, 2000, 4000)}, {false, slice(big, 4000, 5000)}, {true, small}},
       "B. .. .W ."},
      // A packet that came short of its promise loses its unit; the rest of it is no unit.
      {"PacketCameShort", {{true, slice(big, 0, 1000), 2000}, {false, slice(big, 2000, 5000)}, {true, small}},
       ".B .. .W ."},
      {"PacketNotEnded", {{true, slice(big, 0, 1000), -2, false}, {true, small}}, ". BW ."},
      {"InputEndsInside", {{true, slice(big, 0, 2000)}}, ".. B"},
      {"InputEndsInsideAPacket", {{true, slice(small, 0, 20), 40, false}}, ". B"},
      {"InputEndsAfterAWholePacketNotEnded", {{true, small, -2, false}}, ". W"},
      // Headers that are no unit's: the control sequence outside the unit, or a unit too
      // short for its header.
      {"ControlPastTheEnd", {{true, unit(40, 40)}}, ".B ."},
      {"ControlInsideTheHeader", {{true, unit(40, 3)}}, ".B ."},
      {"SizeBelowTheHeader", {{true, unit(4, 4)}}, ".B ."},
      {"EmptyPacketWaits", {{true, {}}, {false, small}}, ".. .W ."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(verdicts(c.packets), c.expected);
  }
}

Bytes segment(std::uint8_t type, std::size_t length) {
  Bytes s(3 + length, 0x11);
  s[0] = type;
  s[1] = static_cast<std::uint8_t>(length >> 8);
  s[2] = static_cast<std::uint8_t>(length);
  return s;
}

// Display sets counted at their composition segments, whole in their packet, whatever the
// pieces the payload comes in; a segment its packet does not finish is broken.
TEST(DisplaySetCounter, CompositionSegmentsWholeInTheirPackets) {
  Bytes set;
  for (const Bytes& s : {segment(0x16, 19), segment(0x17, 10), segment(0x14, 300),
                         segment(0x15, 600), segment(0x80, 0)}) {
    set.insert(set.end(), s.begin(), s.end());
  }
  for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, set.size()}) {
    SCOPED_TRACE(piece);
    es::DisplaySetCounter sets;
    int counted = 0;
    for (int packet = 0; packet < 2; ++packet) {
      sets.begin();
      for (std::size_t at = 0; at < set.size(); at += piece) {
        counted += sets.feed(set.data() + at, std::min(piece, set.size() - at));
      }
      sets.end();
    }
    EXPECT_EQ(counted, 2);
    EXPECT_EQ(sets.broken(), 0u);
  }
  es::DisplaySetCounter cut;
  cut.begin();
  const Bytes pcs = segment(0x16, 19);
  EXPECT_EQ(cut.feed(pcs.data(), 10), 0);  // cut inside its composition segment
  cut.end();
  cut.begin();
  EXPECT_EQ(cut.feed(pcs.data(), pcs.size()), 1);
  EXPECT_EQ(cut.feed(pcs.data(), 2), 0);  // a header cut short
  cut.end();
  EXPECT_EQ(cut.broken(), 2u);
}

}  // namespace
