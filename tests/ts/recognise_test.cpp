// A whole input too short for five sync bytes: a transport stream when a sync byte begins
// every packet, two at least.
#include "ts/recognise.h"

#include <gtest/gtest.h>

#include "support/stream_builder.h"

namespace {

// `size` bytes, with 0x47 at each of `syncs`.
Bytes with_syncs(std::size_t size, std::initializer_list<std::size_t> syncs) {
  Bytes b(size, 0x00);
  for (const std::size_t at : syncs) b[at] = 0x47;
  return b;
}

TEST(ShortTransportStream, EverySyncByteOfAWholeShortInput) {
  struct Case {
    const char* name;
    Bytes input;
    std::size_t first_sync;  // 0 and packet size 0: none
    std::size_t packet_size;
  };
  const Case cases[] = {
      {"one packet", with_syncs(188, {0}), 0, 0},
      {"a packet and a byte", with_syncs(189, {0, 188}), 0, 188},
      {"four packets", with_syncs(752, {0, 188, 376, 564}), 0, 188},
      {"one sync missing", with_syncs(564, {0, 376}), 0, 0},
      {"not from the start", with_syncs(400, {10, 198}), 0, 0},
      {"time codes before each", with_syncs(390, {4, 196, 388}), 4, 192},
      {"204-byte packets", with_syncs(409, {0, 204, 408}), 0, 204},
      {"long enough for five", with_syncs(753, {0, 188, 376, 564, 752}), 0, 0},
  };
  for (const Case& c : cases) {
    const std::optional<ts::Layout> layout = ts::find_short_transport_stream(c.input);
    EXPECT_EQ(layout.has_value(), c.packet_size != 0) << c.name;
    if (layout && c.packet_size != 0) {
      EXPECT_EQ(layout->first_sync, c.first_sync) << c.name;
      EXPECT_EQ(layout->packet_size, c.packet_size) << c.name;
    }
  }
}

}  // namespace
