// The program stream demultiplexer fed bytes, its events checked: one unit per packet with
// its time stamps and the offset of its start code, the payload without the substream
// header, damage where a packet cannot be read, the map's word on each stream, each SCR.
#include <gtest/gtest.h>

#include "bitreader/bit_reader.h"
#include "common/input_file.h"
#include "ps/program_stream.h"
#include "support/event_log.h"
#include "support/stream_builder.h"

namespace {

struct Demuxed {
  std::vector<std::string> lines;
  std::map<std::string, std::string> payload;
  std::string out, err;
  bool whole;
};

Demuxed demux(const Bytes& stream, bool split, bool clocks) {
  InputFile in = InputFile::from_memory(stream);
  BitReader reader(in);
  reader.bit_reader_init();
  Demuxed result;
  Console out(&result.out), err(&result.err);
  EventLog log(clocks);
  const RunSettings settings{0, true};
  Demux d(settings, reader, log, out, err);
  d.split_private_stream_1 = split;
  result.whole = demux_to_end(d);
  result.lines = log.lines;
  result.payload = log.bytes;
  return result;
}

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(PsEvents, UnitsPayloadDamageAndClocks) {
  const Bytes pack = pack_header_mpeg2(1000, 1750, 0, 5);                       // 14 bytes
  const Bytes video = pes_packet(0xE0, counting_bytes(10), {.pts = 9000, .dts = 6000});
  const Bytes ac3 = pes_packet(0xBD, join({{0x80, 1, 0, 1}, counting_bytes(6, 0x40)}));
  const Bytes lpcm = pes_packet(0xBD, join({{0xA0, 1, 0, 4, 0x00, 0x00, 0x80}, Bytes(8, 7)}),
                                {.pts = 100});
  const Bytes cut = pes_packet(0xBD, {0xA1, 1, 0});  // LPCM's 7-byte substream header, cut
  // A PES header longer than its packet: the packet is gone.
  const Bytes past_end = pes_packet(0xC0, Bytes(2, 0), {.pts = 5, .packet_length = 6});
  const Bytes stream = join({pack, video, ac3, lpcm, cut, past_end, end_code()});
  const std::uint64_t v = pack.size(), a = v + video.size(), l = a + ac3.size(),
                      c = l + lpcm.size(), p = c + cut.size();
  const Demuxed d = demux(stream, true, true);
  const std::vector<std::string> expected = {
      "clock -1 base=1000 ext=5 at=0",
      "begin e0 at=" + std::to_string(v) + " size=10 pts=9000 dts=6000",
      "bytes e0 10",
      "end e0",
      "begin 80 at=" + std::to_string(a) + " size=6",
      "bytes 80 6",
      "end 80",
      "begin a0 at=" + std::to_string(l) + " size=8 pts=100 lpcm",
      "bytes a0 8",
      "end a0",
      "begin a1 at=" + std::to_string(c) + " size=3 cut",
      "damage c0 header past end 1 at=" + std::to_string(p),
  };
  EXPECT_EQ(d.lines, expected);
  EXPECT_EQ(d.payload.at("e0"), text_of(counting_bytes(10)));
  EXPECT_EQ(d.payload.at("80"), text_of(counting_bytes(6, 0x40)));
  EXPECT_EQ(d.payload.at("a0"), text_of(Bytes(8, 7)));
  EXPECT_TRUE(d.whole);
}

TEST(PsEvents, PrivateStream1WholeWhenNotSplitAndNoClocksUnasked) {
  const Bytes stream = join({pack_header_mpeg2(1000, 1750),
                             pes_packet(0xBD, join({{0x80, 1, 0, 1}, counting_bytes(6)})),
                             pes_packet(0xBD, {}), end_code()});
  const Demuxed whole = demux(stream, false, false);
  EXPECT_EQ(whole.lines, (std::vector<std::string>{"begin bd at=14 size=10", "bytes bd 10",
                                                   "end bd", "begin bd at=33 size=0", "end bd"}));
  // Split, an empty packet has no byte to tell its substream.
  const Demuxed split = demux(stream, true, false);
  EXPECT_EQ(split.lines.back(), "damage bd no substream 1 at=33");
}

TEST(PsEvents, MapEntriesBeforeTheStreamsTheyName) {
  // program_stream_map: current_next 1, version 0 | reserved | marker | info length 0 |
  // es_map_length | H.264 on e0 with no descriptor | CRC (the reader checks it).
  Bytes body = {0x80, 0x01, 0x00, 0x00, 0x00, 0x04, 0x1B, 0xE0, 0x00, 0x00};
  Bytes section = join({{0x00, 0x00, 0x01, 0xBC, 0x00, static_cast<std::uint8_t>(body.size() + 4)},
                        body});
  // CRC-32/MPEG-2 over the packet from its start code.
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::uint8_t b : section) {
    crc ^= static_cast<std::uint32_t>(b) << 24;
    for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  for (int shift = 24; shift >= 0; shift -= 8) section.push_back(static_cast<std::uint8_t>(crc >> shift));
  const Bytes stream = join({pack_header_mpeg2(0, 1750), section,
                             pes_packet(0xE0, {0, 0, 0, 1, 0x67}), end_code()});
  const Demuxed d = demux(stream, true, false);
  // The map is a packet of its own stream too, as the listing shows it.
  const std::uint64_t video_at = 14 + section.size();
  EXPECT_EQ(d.lines, (std::vector<std::string>{
                         "table e0 video h264", "begin bc at=14 size=" + std::to_string(body.size() + 4),
                         "bytes bc " + std::to_string(body.size() + 4), "end bc",
                         "begin e0 at=" + std::to_string(video_at) + " size=5", "bytes e0 5",
                         "end e0"}));
}

}  // namespace
