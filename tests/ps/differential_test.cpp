// The tool against the plain one-bit-at-a-time splitter, on whole runs: outputs, standard
// output, standard error and status must be identical, for built streams, the sample, every
// truncation of a small stream and randomly damaged streams.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include "frontend/program.h"
#include "support/literal_splitter.h"
#include "support/stream_builder.h"

namespace {

const RunSettings kSettings[] = {{0, false}, {0, true}, {1, false}, {2, false}, {2, true}};

void expect_same_run(const Bytes& stream, const std::string& what) {
  for (const RunSettings& s : kSettings) {
    SCOPED_TRACE(what + " -v" + std::to_string(s.verbose_level) + (s.quiet ? " -q" : ""));
    const MemoryRun fast = split_memory(stream, s);
    const MemoryRun plain = literal::split(stream, s);
    ASSERT_EQ(fast.status, plain.status);
    ASSERT_EQ(fast.err, plain.err);
    ASSERT_EQ(fast.out, plain.out);
    ASSERT_EQ(fast.video, plain.video);
    ASSERT_EQ(fast.audio, plain.audio);
  }
}

std::uint32_t test_seed() {
  if (const char* text = std::getenv("KAVOTRIN_SEED")) {
    return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10));
  }
  return std::random_device{}();
}

// A random but mostly well-formed stream: MPEG-1 and MPEG-2 packs, system headers, MPEG-1
// packets and PES packets of assorted streams and header kinds, padding that is all stuffing,
// with now and then garbage, a wrong length, a header data length that does not fit its
// fields or a stray code.
Bytes random_stream(std::mt19937& rng, int structures) {
  auto chance = [&](int percent) {
    return std::uniform_int_distribution<int>(0, 99)(rng) < percent;
  };
  auto below = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  auto random_bytes = [&](int n) {
    Bytes b(static_cast<std::size_t>(n));
    for (auto& byte : b) byte = static_cast<std::uint8_t>(chance(10) ? below(2) : rng());
    return b;
  };
  const int ids[] = {0xE0, 0xC0, 0xE0, 0xC0, 0xBF, 0xBE, 0xBD, 0xE1, 0xC1, 0xFF, 0xBC, 0xF0};
  const int id_count = static_cast<int>(std::size(ids));
  Bytes out;
  for (int i = 0; i < structures; ++i) {
    Bytes part;
    const int kind = below(12);
    if (kind == 0) {
      part = pack_header(static_cast<std::uint64_t>(rng()) << 1 | (rng() & 1), rng() & 0x3FFFFF);
    } else if (kind == 1) {
      // Stuffing bytes of any value, start code prefixes among them now and then.
      Bytes stuffing = chance(50) ? Bytes(static_cast<std::size_t>(below(8)), 0xFF)
                                  : random_bytes(below(8));
      const bool split_code = !stuffing.empty() && chance(30);
      if (split_code) stuffing.back() = 0x00;
      part = pack_header_mpeg2_stuffed(static_cast<std::uint64_t>(rng()) << 1 | (rng() & 1),
                                       rng() & 0x3FFFFF, stuffing, below(512));
      if (split_code) {
        // A packet without the first byte of its start code: with the last stuffing byte it
        // makes a start code only for a reader that leaves that byte unread.
        const Bytes p = packet(ids[below(id_count)], random_bytes(below(20)));
        part.insert(part.end(), p.begin() + 1, p.end());
      }
    } else if (kind == 2) {
      SystemHeader h;
      for (int n = below(4); n > 0; --n)
        h.streams.push_back({ids[below(id_count)], below(2), below(8192)});
      h.fixed = below(2);
      h.csps = below(2);
      part = system_header(h);
    } else if (kind == 3) {
      // Padding or another stream without header fields: all stuffing, or raw bytes.
      const int id = chance(50) ? 0xBE : ids[below(id_count)];
      part = raw_packet(id, chance(50) ? Bytes(static_cast<std::size_t>(below(20)), 0xFF)
                                       : random_bytes(below(40)));
    } else if (kind < 8) {
      PacketHeader h;
      h.stuffing = chance(20) ? below(4) : 0;
      if (chance(40)) h.std_buffer = {{below(2), below(8192)}};
      if (chance(60)) h.pts = static_cast<std::uint64_t>(rng()) * 2 + (rng() & 1);
      if (h.pts && chance(40)) h.dts = static_cast<std::uint64_t>(rng());
      if (chance(5)) h.marker_byte = below(256);
      part = packet(ids[below(id_count)], random_bytes(below(300)), h);
      if (chance(5)) part[4] = static_cast<std::uint8_t>(rng());  // a wrong packet_length
    } else {
      PesHeader h;
      if (chance(70)) h.pts = static_cast<std::uint64_t>(rng()) * 2 + (rng() & 1);
      if (h.pts && chance(40)) h.dts = static_cast<std::uint64_t>(rng());
      if (chance(5)) h.pts_dts_flags = below(4);
      h.header_stuffing = chance(20) ? below(5) : 0;
      if (chance(8)) h.header_data_length = below(16);  // too short or too long for its fields
      part = pes_packet(ids[below(id_count)], random_bytes(below(300)), h);
      if (chance(5)) part[4] = static_cast<std::uint8_t>(rng());  // a wrong packet_length
    }
    out.insert(out.end(), part.begin(), part.end());
    if (chance(5)) {
      for (int n = below(6); n > 0; --n) out.push_back(static_cast<std::uint8_t>(rng()));
    }
    if (chance(3))
      out.insert(out.end(), {0x00, 0x00, 0x01, static_cast<std::uint8_t>(below(0xB9))});
  }
  if (chance(80)) {
    const Bytes end = end_code();
    out.insert(out.end(), end.begin(), end.end());
  }
  return out;
}

TEST(Differential, Sample) {
  std::ifstream file(KAVOTRIN_SOURCE_DIR "/samples/sample.mpg", std::ios::binary);
  ASSERT_TRUE(file) << "samples/sample.mpg";
  const Bytes sample((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  expect_same_run(sample, "sample");
  Bytes cut(sample.begin(), sample.begin() + 100'003);
  expect_same_run(cut, "sample cut at 100003");
}

TEST(Differential, EveryTruncationOfASmallStream) {
  const Bytes stream =
      join({pack_header(0x1ABCDEF01ull, 1750),
            system_header({.streams = {{0xE0, 1, 46}, {0xC0, 0, 32}}}),
            packet(0xE0, counting_bytes(20),
                   {.stuffing = 1, .std_buffer = {{1, 46}}, .pts = 9, .dts = 7}),
            packet(0xBF, {0xFF, 0x40}), packet(0xC0, counting_bytes(9, 0x70), {.pts = 3}),
            packet(0xBE, {0xFF, 0xFF, 0xFF}), end_code()});
  for (std::size_t length = 0; length <= stream.size(); ++length) {
    expect_same_run(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(length)),
                    "first " + std::to_string(length) + " bytes");
  }
}

TEST(Differential, RandomAndDamagedStreams) {
  const std::uint32_t seed = test_seed();
  std::cout << "KAVOTRIN_SEED=" << seed << '\n';
  RecordProperty("seed", std::to_string(seed));
  std::mt19937 rng(seed);
  for (int round = 0; round < 150; ++round) {
    Bytes stream = random_stream(rng, std::uniform_int_distribution<int>(1, 30)(rng));
    const std::string what = "round " + std::to_string(round) + " seed " + std::to_string(seed);
    expect_same_run(stream, what);
    // The same stream with a few bytes changed, and cut somewhere.
    for (int n = std::uniform_int_distribution<int>(1, 4)(rng); n > 0 && !stream.empty(); --n) {
      stream[rng() % stream.size()] = static_cast<std::uint8_t>(rng());
    }
    expect_same_run(stream, what + " damaged");
    if (!stream.empty()) stream.resize(rng() % stream.size());
    expect_same_run(stream, what + " damaged and cut");
  }
}

}  // namespace
