// DVD subpictures written by --all as VobSub: the .sub's packs, read back field by field, and
// by the tool itself (the payload as carried, and the pair written again from the .sub); the
// index's times beside the video, its file positions, and the units left out.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "frontend/program.h"
#include "support/stream_builder.h"

namespace {

// A subpicture unit of `size` bytes: its size, the offset of its control sequence, then bytes
// that count from `fill`.
Bytes spu(std::size_t size, std::uint8_t fill) {
  Bytes b = counting_bytes(size, fill);
  b[0] = static_cast<std::uint8_t>(size >> 8);
  b[1] = static_cast<std::uint8_t>(size);
  b[2] = 0x00;
  b[3] = 0x04;
  return b;
}

Bytes slice(const Bytes& b, std::size_t from, std::size_t to) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to));
}

Bytes sub_packet(int substream, const Bytes& payload, std::optional<std::uint64_t> pts) {
  PesHeader h;
  h.pts = pts;
  return join({pack_header_mpeg2(0, 25200), pes_packet(0xBD, join({{static_cast<std::uint8_t>(substream)}, payload}), h)});
}

// An MPEG-2 video packet whose sequence header says 352x288 at 25 fps.
Bytes video_packet(std::uint64_t pts) {
  PesHeader h;
  h.pts = pts;
  const Bytes sequence = {0x00, 0x00, 0x01, 0xB3, 0x16, 0x01, 0x20, 0x13, 0xFF, 0xFF, 0xE0, 0x18,
                          0x00, 0x00, 0x01, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x00,
                          0x00, 0x00, 0x01, 0x00, 0x00, 0x0F, 0xFF, 0xF8};
  return join({pack_header_mpeg2(0, 25200), pes_packet(0xE0, sequence, h)});
}

struct Pack {
  std::uint64_t pts = 0;
  bool has_pts = false;
  int substream = -1;
  Bytes payload;
};

// The packs of a .sub, each checked to be 2048 bytes of pack header, one private stream 1 PES
// packet and padding; empty when one is not.
std::vector<Pack> read_packs(const std::string& sub, std::string& fault) {
  std::vector<Pack> packs;
  const auto* p = reinterpret_cast<const std::uint8_t*>(sub.data());
  if (sub.size() % 2048 != 0) fault = "not whole packs";
  for (std::size_t at = 0; at + 2048 <= sub.size() && fault.empty(); at += 2048) {
    const std::uint8_t* k = p + at;
    if (load_be32(k) != 0x1BA || (k[4] & 0xC4) != 0x44 || (k[13] & 7) != 0) fault = "pack header";
    const std::uint8_t* pes = k + 14;
    if (load_be32(pes) != 0x1BD || (pes[6] & 0xC0) != 0x80) fault = "PES header";
    const std::size_t length = load_be16(pes + 4);
    std::size_t end = 14 + 6 + length;
    if (end < 2048) {
      const std::uint8_t* pad = k + end;
      if (end + 6 > 2048 || load_be32(pad) != 0x1BE) fault = "padding";
      end += 6 + load_be16(pad + 4);
    }
    if (end != 2048) fault = "pack size " + std::to_string(end);
    if (!fault.empty()) break;
    Pack pack;
    pack.has_pts = (pes[7] & 0x80) != 0;
    if (pack.has_pts) {
      const std::uint8_t* t = pes + 9;
      const auto b = [t](int i) { return static_cast<std::uint64_t>(t[i]); };
      pack.pts = (b(0) >> 1 & 7) << 30 | b(1) << 22 | (b(2) >> 1) << 15 | b(3) << 7 | b(4) >> 1;
    }
    for (std::size_t i = 9 + (pack.has_pts ? 5 : 0); i < 9 + std::size_t{pes[8]}; ++i) {
      if (pes[i] != 0xFF) fault = "header stuffing";
    }
    const std::size_t data = 9 + pes[8];
    pack.substream = pes[data];
    pack.payload.assign(pes + data + 1, pes + 6 + length);
    packs.push_back(pack);
  }
  return packs;
}

std::vector<std::string> timestamp_lines(const std::string& idx) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while ((at = idx.find("timestamp: ", at)) != std::string::npos) {
    const std::size_t end = idx.find('\n', at);
    lines.push_back(idx.substr(at, end - at));
    at = end;
  }
  return lines;
}

LongOptions all_files() {
  LongOptions o;
  o.all_prefix = "t";
  return o;
}

// Units of stream 20 beside a video whose first stamp is at 1 s: one in a packet; one over
// three packets; one cut short by the next unit's stamp; one that fills its pack to the byte,
// one that leaves 3 bytes (stuffing, no room for a padding packet), one longer than a pack.
// Stream 21's one unit is number 1.
TEST(VobSub, PacksAndIndexOfEachWholeUnit) {
  const Bytes u1 = spu(40, 1), u2 = spu(5000, 2), u3 = spu(3000, 3), u4 = spu(2019, 4),
              u5 = spu(2016, 5), u6 = spu(3000, 6), other = spu(100, 7);
  const Bytes stream = join({
      video_packet(90000),
      sub_packet(0x20, u1, 90000 + 9000),
      sub_packet(0x20, slice(u2, 0, 2000), 90000 + 90000),
      sub_packet(0x21, other, 90000 + 90000),
      sub_packet(0x20, slice(u2, 2000, 4000), std::nullopt),
      video_packet(90000 + 3600),
      sub_packet(0x20, slice(u2, 4000, 5000), std::nullopt),
      sub_packet(0x20, slice(u3, 0, 1000), 90000 + 180000),
      sub_packet(0x20, slice(u3, 1000, 2000), std::nullopt),
      sub_packet(0x20, u4, 90000 + 270000),
      sub_packet(0x20, u5, 90000 + 271000),
      sub_packet(0x20, u6, 90000 + 360045),  // half a millisecond on: rounded up
  });
  const MemoryRun run = split_memory(stream, {}, all_files());
  EXPECT_EQ(run.err, "Stream 20: 1 subpicture unit damaged or cut short is left out of t-20.sub\n");
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(run.files.count("t-20.sub"), 1u);
  const std::string& sub = run.files.at("t-20.sub");
  std::string fault;
  const std::vector<Pack> packs = read_packs(sub, fault);
  ASSERT_EQ(fault, "");
  // u1 | u2 in three | u4 | u5 | u6 in two.
  ASSERT_EQ(packs.size(), 8u);
  const std::vector<std::pair<Bytes, std::optional<std::uint64_t>>> expected = {
      {u1, 99000},           {slice(u2, 0, 2000), 180000}, {slice(u2, 2000, 4000), std::nullopt},
      {slice(u2, 4000, 5000), std::nullopt}, {u4, 360000}, {u5, 361000},
      {slice(u6, 0, 2019), 450045}, {slice(u6, 2019, 3000), std::nullopt}};
  for (std::size_t i = 0; i < packs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(packs[i].substream, 0x20);
    EXPECT_EQ(packs[i].payload, expected[i].first);
    EXPECT_EQ(packs[i].has_pts, expected[i].second.has_value());
    if (expected[i].second) {
      EXPECT_EQ(packs[i].pts, *expected[i].second);
    }
  }
  const std::string& idx = run.files.at("t-20.idx");
  EXPECT_EQ(idx.rfind("# VobSub index file, v7 (do not modify this line!)\n", 0), 0u);
  EXPECT_NE(idx.find("\nsize: 352x288\n"), std::string::npos);
  EXPECT_NE(idx.find("\npalette: 000000, f0f0f0, "), std::string::npos);
  EXPECT_NE(idx.find("\nid: --, index: 0\n"), std::string::npos);
  const std::vector<std::string> want = {
      "timestamp: 00:00:00:100, filepos: 000000000", "timestamp: 00:00:01:000, filepos: 000000800",
      "timestamp: 00:00:03:000, filepos: 000002000", "timestamp: 00:00:03:011, filepos: 000002800",
      "timestamp: 00:00:04:001, filepos: 000003000"};
  EXPECT_EQ(timestamp_lines(idx), want);

  const std::vector<Pack> others = read_packs(run.files.at("t-21.sub"), fault);
  ASSERT_EQ(others.size(), 1u);
  EXPECT_EQ(others[0].substream, 0x21);
  EXPECT_NE(run.files.at("t-21.idx").find("\nid: --, index: 1\n"), std::string::npos);

  // The .sub read by the tool: its payload is the whole units', and written again it is the
  // same file, its index the same but for the times (no video: from its first unit).
  LongOptions three;
  three.video = parse_stream_key("e0");
  three.audio = parse_stream_key("20");
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(sub.data()), sub.size());
  const MemoryRun payload = split_memory(bytes, {}, three);
  EXPECT_EQ(payload.audio, std::string(u1.begin(), u1.end()) + std::string(u2.begin(), u2.end()) +
                               std::string(u4.begin(), u4.end()) + std::string(u5.begin(), u5.end()) +
                               std::string(u6.begin(), u6.end()));
  const MemoryRun again = split_memory(bytes, {}, all_files());
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(again.files.at("t-20.sub"), sub);
  EXPECT_NE(again.files.at("t-20.idx").find("\nsize: 720x576\n"), std::string::npos);
  const std::vector<std::string> shifted = {
      "timestamp: 00:00:00:000, filepos: 000000000", "timestamp: 00:00:00:900, filepos: 000000800",
      "timestamp: 00:00:02:900, filepos: 000002000", "timestamp: 00:00:02:911, filepos: 000002800",
      "timestamp: 00:00:03:901, filepos: 000003000"};
  EXPECT_EQ(timestamp_lines(again.files.at("t-20.idx")), shifted);
}

// Units before the zero are at 0; the input cut inside a unit loses that unit alone; a unit
// whose first packet is missing is no unit.
TEST(VobSub, UnitsLeftOutAndBeforeTheZero) {
  const Bytes u1 = spu(40, 1), u2 = spu(3000, 2);
  const Bytes stream = join({
      sub_packet(0x20, slice(u2, 1000, 3000), std::nullopt),  // its first packet is not there
      video_packet(900000),
      sub_packet(0x20, u1, 900000 - 9000),
      sub_packet(0x20, u1, 900000 + 900),
      sub_packet(0x20, slice(u2, 0, 1000), 900000 + 90000),
  });
  // Cut inside the last packet: it is the unit's first, and the unit cannot be whole.
  const Bytes cut = slice(stream, 0, stream.size() - 10);
  for (const Bytes* input : {&stream, &cut}) {
    const MemoryRun run = split_memory(*input, {}, all_files());
    EXPECT_NE(run.err.find("Stream 20: 2 subpicture units damaged or cut short are left out of t-20.sub\n"),
              std::string::npos) << run.err;
    const std::vector<std::string> want = {"timestamp: 00:00:00:000, filepos: 000000000",
                                           "timestamp: 00:00:00:010, filepos: 000000800"};
    EXPECT_EQ(timestamp_lines(run.files.at("t-20.idx")), want);
    EXPECT_EQ(run.files.at("t-20.sub").size(), 2u * 2048);
  }
}

// The listing counts the units and places the first and the last beside the video; a subtitle
// stream has no duration, and its late stamps do not lengthen the input's.
TEST(VobSub, ListingCountsUnits) {
  const Bytes u = spu(40, 1), big = spu(3000, 2);
  const Bytes stream = join({
      video_packet(90000),
      sub_packet(0x20, u, 90000 + 9000),
      video_packet(90000 + 3600),
      sub_packet(0x20, slice(big, 0, 1000), 90000 + 90000),  // cut short by the next unit
      sub_packet(0x20, u, 90000 + 900000),
  });
  LongOptions o;
  o.list = LongOptions::List::kJson;
  const MemoryRun json = split_memory(stream, {}, o);
  // The input's duration, at the top.
  EXPECT_NE(json.out.find("\"size\": " + std::to_string(stream.size()) + ", \"duration\": 0.080000, "),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"duration\": null, \"bit_rate\": null, \"jumps\": [], \"changes\": [], "
                          "\"subtitles\": {\"units\": 2, \"left_out\": 1, \"first\": 0.100000, "
                          "\"last\": 10.000000}"),
            std::string::npos)
      << json.out;
  o.list = LongOptions::List::kText;
  const MemoryRun text = split_memory(stream, {}, o);
  EXPECT_NE(text.out.find("\n    2 subpicture units, first at 0.100 s, last at 10.000 s, 1 damaged or "
                          "cut short left out\n"),
            std::string::npos)
      << text.out;
}

}  // namespace
