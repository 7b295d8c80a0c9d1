// The transport stream demultiplexer fed packets, its events checked: the PMT's entries as
// table events, each PES packet one unit however many transport packets carry it (the
// common ones handed over in batches), damage per PID, PCRs.
#include <gtest/gtest.h>

#include "bitreader/bit_reader.h"
#include "common/input_file.h"
#include "support/event_log.h"
#include "support/ts_builder.h"
#include "ts/transport.h"

namespace {

// lines holds the events in the order they came; payload gathers the bytes of a stream's units
// under its PID in four hex digits.
struct Demuxed {
  std::vector<std::string> lines;
  std::map<std::string, std::string> payload;
  std::string err;
};

// Runs the demultiplexer over a stream held in memory and returns what the log saw. The layout is
// recognised from the same bytes beforehand, so the stream must be one that recognise_input
// accepts; the standard output text is dropped.
Demuxed demux(const Bytes& stream) {
  InputFile in = InputFile::from_memory(stream);
  BitReader reader(in);
  reader.bit_reader_init();
  Demuxed result;
  std::string out;
  Console out_console(&out), err(&result.err);
  EventLog log(true);
  const RunSettings settings{0, true};
  const std::optional<ts::Layout> layout = ts::recognise_input(stream);
  EXPECT_TRUE(layout.has_value());
  ts::Demux d(settings, reader, log, out_console, err, *layout);
  d.run();
  result.lines = log.lines;
  result.payload = log.bytes;
  return result;
}

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(TsEvents, TablesUnitsBatchesAndDamage) {
  int pat_cc = 0, pmt_cc = 0, video_cc = 0, audio_cc = 0;
  tsb::Packets packets = tsb::section_packets(0, tsb::pat(1, 0, {{1, 0x1000}}), pat_cc);
  for (Bytes& p : tsb::section_packets(
           0x1000, tsb::pmt(1, 0, 0x100, {{0x02, 0x100, ""}, {0x03, 0x101, "eng"}}), pmt_cc)) {
    packets.push_back(p);
  }
  // The PAT and the PMT take one packet each, so this is 2 and the first video event is at byte
  // 376.
  const std::size_t first_video = packets.size();
  // A PES packet of 500 payload bytes: three transport packets, the first with a PCR.
  const Bytes video_payload = counting_bytes(500);
  for (Bytes& p : tsb::pes_packets(0x100, pes_packet(0xE0, video_payload, {.pts = 3600}),
                                   video_cc, tsb::AdaptationField{.pcr_base = 1234})) {
    packets.push_back(p);
  }
  // A PES packet of unbounded length on the audio PID, cut by the next one's start.
  const Bytes audio_payload = counting_bytes(200, 9);
  // The 214 PES bytes fill two transport packets. A packet_length of 0 is expected as size=-1, and
  // as nothing tells where the unit stops, its end line comes after the whole second video unit.
  for (Bytes& p : tsb::pes_packets(0x101, pes_packet(0xC0, audio_payload, {.pts = 1800, .packet_length = 0}),
                                   audio_cc)) {
    packets.push_back(p);
  }
  const std::size_t lost_at = packets.size();
  // The next video packet then carries 4 where 3 is due, hence lost 1 before its begin line.
  ++video_cc;  // one packet of the video PID lost
  for (Bytes& p : tsb::pes_packets(0x100, pes_packet(0xE0, counting_bytes(10)), video_cc)) {
    packets.push_back(p);
  }
  for (Bytes& p : tsb::pes_packets(0x101, pes_packet(0xC0, {1, 2, 3}, {.pts = 1900}), audio_cc)) {
    packets.push_back(p);
  }
  // Continues the audio count, so that scrambling is the sole damage expected here; its 184 zeros
  // must not reach the payload.
  Bytes scrambled = tsb::packet({.pid = 0x101, .scrambling = 2, .continuity = audio_cc}, {},
                                Bytes(184, 0));
  packets.push_back(scrambled);
  const Demuxed d = demux(tsb::join(packets));
  const auto at = [](std::size_t packet) { return std::to_string(packet * 188); };
  // The clock line shows the PID in decimal, 256 for 0x100, and size is the payload alone: 508 in
  // packet_length less 8 of header.
  const std::vector<std::string> expected = {
      "table 0100 video mpeg2video program=1",
      "table 0101 audio mp2 eng program=1",
      "clock 256 base=1234 ext=0 at=" + at(first_video),
      "begin 0100 at=" + at(first_video) + " size=500 pts=3600",
      "bytes 0100 500",
      "end 0100",
      "begin 0101 at=" + at(first_video + 3) + " size=-1 pts=1800",
      "bytes 0101 200",
      "damage 0100 lost 1 at=" + at(lost_at),
      "begin 0100 at=" + at(lost_at) + " size=10",
      "bytes 0100 10",
      "end 0100",
      "end 0101",
      "begin 0101 at=" + at(lost_at + 1) + " size=3 pts=1900",
      "bytes 0101 3",
      "end 0101",
      "damage 0101 scrambled 1 at=" + at(lost_at + 2),
  };
  EXPECT_EQ(d.lines, expected);
  EXPECT_EQ(d.payload.at("0100"), text_of(video_payload) + text_of(counting_bytes(10)));
  EXPECT_EQ(d.payload.at("0101"), text_of(audio_payload) + "\x01\x02\x03");
}

TEST(TsEvents, AMapOnAStreamsPidEndsTheStream) {
  // The first PAT used counter 0 on PID 0, so the second starts at 1 and shows no loss.
  int pat_cc = 0, pmt_cc = 0, video_cc = 0, pat2_cc = 1;
  tsb::Packets packets = tsb::section_packets(0, tsb::pat(1, 0, {{1, 0x1000}}), pat_cc);
  for (Bytes& p : tsb::section_packets(0x1000, tsb::pmt(1, 0, 0x100, {{0x02, 0x100, ""}}), pmt_cc)) {
    packets.push_back(p);
  }
  for (Bytes& p : tsb::pes_packets(0x100, pes_packet(0xE0, counting_bytes(10)), video_cc)) {
    packets.push_back(p);
  }
  // Version 1 of the PAT names the video PID 0x100 as the place of the map.
  for (Bytes& p : tsb::section_packets(0, tsb::pat(1, 1, {{1, 0x100}}), pat2_cc)) {
    packets.push_back(p);
  }
  for (int cc = 0; cc < 2; ++cc) packets.push_back(tsb::null_packet(cc));
  const Demuxed d = demux(tsb::join(packets));
  ASSERT_FALSE(d.lines.empty());
  // Last although two null packets follow, so those must leave no event.
  EXPECT_EQ(d.lines.back(), "taken 0100");
}

}  // namespace
