#include "ps/program_stream.h"

#include <gtest/gtest.h>

#include "pes/clock_field.h"
#include "frontend/program.h"
#include "support/stream_builder.h"

namespace {

RunSettings level(int verbose_level, bool quiet = false) { return {verbose_level, quiet}; }

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

struct DemuxCase {
  const char* name;
  Bytes stream;
  RunSettings settings;
  Bytes video;
  Bytes audio;
  std::string out;
  std::string err;
  int status;
};

std::string eof_report(std::size_t length) { return "pos=" + std::to_string(length) + "\nEOF\n"; }

const SystemHeader kThreeStreams{.streams = {{0xE0, 1, 46}, {0xC0, 0, 32}, {0xBD, 0, 8}}};

// A pack with a clock of bit 32 set, three stream entries, and one packet of each header kind:
// stuffing + buffer fields + PTS (e0), PTS + DTS (c0), the 0x0f byte (be).
Bytes traced_stream() {
  return join({pack_header(0x100000005ull, 1750), system_header(kThreeStreams),
               packet(0xE0, counting_bytes(10),
                      {.stuffing = 2, .std_buffer = {{1, 46}}, .pts = 0x0C0000000ull}),
               packet(0xC0, counting_bytes(4, 0x80), {.pts = 0x123, .dts = 0x100}),
               packet(0xBE, Bytes(8, 0xFF)), end_code()});
}

const char kTracedLevel2[] =
    "pack: sys_clock_ref=100000005, mux_rate=1750\n"
    "system: header_length=15, rate_bound=1750, audio_bound=1, fixed=0, CSPS=0, audio_lock=1, "
    "video_lock=1, video_bound=1 reserved=255\n"
    "stream_id=e0, STD_buffer_bound_scale=1, STD_buffer_size_bound=46\n"
    "stream_id=c0, STD_buffer_bound_scale=0, STD_buffer_size_bound=32\n"
    "stream_id=bd, STD_buffer_bound_scale=0, STD_buffer_size_bound=8\n"
    "packet: stream_id=e0 packet_length=19\n"
    "STD_buffer_scale=1, STD_buffer_size=46\n"
    "presentation_time_stamp=0c0000000\n"
    "N=10\n"
    "Vpacket: stream_id=c0 packet_length=14\n"
    "presentation_time_stamp=000000123,decoding_time_stamp=000000100\n"
    "N=4\n"
    "Apacket: stream_id=be packet_length=9\n"
    "N=8\n"
    ".";

// Quiet removes the progress characters and nothing else.
const char kTracedLevel2Quiet[] =
    "pack: sys_clock_ref=100000005, mux_rate=1750\n"
    "system: header_length=15, rate_bound=1750, audio_bound=1, fixed=0, CSPS=0, audio_lock=1, "
    "video_lock=1, video_bound=1 reserved=255\n"
    "stream_id=e0, STD_buffer_bound_scale=1, STD_buffer_size_bound=46\n"
    "stream_id=c0, STD_buffer_bound_scale=0, STD_buffer_size_bound=32\n"
    "stream_id=bd, STD_buffer_bound_scale=0, STD_buffer_size_bound=8\n"
    "packet: stream_id=e0 packet_length=19\n"
    "STD_buffer_scale=1, STD_buffer_size=46\n"
    "presentation_time_stamp=0c0000000\n"
    "N=10\n"
    "packet: stream_id=c0 packet_length=14\n"
    "presentation_time_stamp=000000123,decoding_time_stamp=000000100\n"
    "N=4\n"
    "packet: stream_id=be packet_length=9\n"
    "N=8\n";

const char kTracedLevel1[] =
    "system: header_length=15, rate_bound=1750, audio_bound=1, fixed=0, CSPS=0, audio_lock=1, "
    "video_lock=1, video_bound=1 reserved=255\n"
    "stream_id=e0, STD_buffer_bound_scale=1, STD_buffer_size_bound=46\n"
    "stream_id=c0, STD_buffer_bound_scale=0, STD_buffer_size_bound=32\n"
    "stream_id=bd, STD_buffer_bound_scale=0, STD_buffer_size_bound=8\n"
    "VA.";

// A bare video elementary stream: sequence header and picture start codes, no system layer.
const Bytes kBareVideo = join({{0x00, 0x00, 0x01, 0xB3, 0x14, 0x00, 0xF0, 0x13},
                               {0x00, 0x00, 0x01, 0x00, 0x00, 0x0F, 0xFF, 0xF8}});

Bytes truncated(Bytes b, std::size_t cut) {
  b.resize(b.size() - cut);
  return b;
}

std::vector<DemuxCase> demux_cases() {
  const Bytes minimal =
      join({pack_header(0, 1750), system_header({.streams = {{0xE0, 1, 46}, {0xC0, 0, 32}}}),
            packet(0xE0, counting_bytes(6)), packet(0xC0, counting_bytes(4, 0x80)), end_code()});
  const Bytes cut_packet =
      truncated(join({pack_header(0, 1), packet(0xE0, counting_bytes(100))}), 50);
  return {
      {"MinimalStream", minimal, level(0), counting_bytes(6), counting_bytes(4, 0x80), "VA", "", 0},
      {"MinimalStreamQuiet", minimal, level(0, true), counting_bytes(6), counting_bytes(4, 0x80),
       "", "", 0},
      {"TraceLevelTwo", traced_stream(), level(2), counting_bytes(10), counting_bytes(4, 0x80),
       kTracedLevel2, "", 0},
      {"TraceLevelOne", traced_stream(), level(1), counting_bytes(10), counting_bytes(4, 0x80),
       kTracedLevel1, "", 0},
      {"TraceLevelTwoQuiet", traced_stream(), level(2, true), counting_bytes(10),
       counting_bytes(4, 0x80), kTracedLevel2Quiet, "", 0},
      {"NegativeLevelTracesNothing", traced_stream(), level(-3), counting_bytes(10),
       counting_bytes(4, 0x80), "VA.", "", 0},
      // Every flag of the system header differs from its neighbours, so each is traced from
      // its own bit.
      {"SystemHeaderFieldsEachFromTheirOwnBits",
       join({system_header({.rate_bound = 0x2AAAAA,
                            .audio_bound = 0x25,
                            .fixed = 1,
                            .csps = 0,
                            .audio_lock = 0,
                            .video_lock = 1,
                            .video_bound = 0x12,
                            .reserved = 0x5A,
                            .streams = {{0xB9, 1, 0x1555}}}),
             end_code()}),
       level(1),
       {},
       {},
       "system: header_length=9, rate_bound=2796202, audio_bound=37, fixed=1, CSPS=0, "
       "audio_lock=0, video_lock=1, video_bound=18 reserved=90\n"
       "stream_id=b9, STD_buffer_bound_scale=1, STD_buffer_size_bound=5461\n",
       "",
       0},
      // Stream 0xbf has no header fields: a leading 0xff or '01' is payload, passed over.
      {"PrivateStream2PassedOverWhole",
       join({packet(0xBF, {0xFF, 0x41, 0x20, 0x0F, 0x01}), packet(0xE0, {7, 8}), end_code()}),
       level(2),
       {7, 8},
       {},
       "packet: stream_id=bf packet_length=5\nN=5\n.packet: stream_id=e0 packet_length=3\nN=2\nV",
       "",
       0},
      {"OtherStreamsPassedOver",
       join({packet(0xE1, {1, 2}), packet(0xC1, {3}), packet(0xBE, {0xFF, 0xFF}), packet(0xBD, {4}),
             end_code()}),
       level(0),
       {},
       {},
       "....",
       "",
       0},
      {"PacketLengthAbove32767IsUnsigned",
       join({packet(0xE0, counting_bytes(40000)), end_code()}),
       level(2),
       counting_bytes(40000),
       {},
       "packet: stream_id=e0 packet_length=40001\nN=40000\nV",
       "",
       0},
      {"MissingMarkerByteWarnsAndConsumesIt",
       join({pack_header(0, 1), packet(0xE0, {1, 2, 3}, {.marker_byte = 0x80}), end_code()}),
       level(0, true),
       {1, 2, 3},
       {},
       "",
       "0x0f expected!\n",
       0},
      {"BareVideoGivesNotesThenEndOfInput",
       kBareVideo,
       level(0),
       {},
       {},
       "Unexpected startcode 000001b3 (ignored)\nUnexpected startcode 00000100 (ignored)\n",
       eof_report(kBareVideo.size()),
       1},
      {"BareVideoQuiet", kBareVideo, level(0, true), {}, {}, "", eof_report(kBareVideo.size()), 1},
      // Bytes that are no start code, and the rest of a packet whose length is too small, are
      // passed over by the search without a word.
      {"GarbageAndShortLengthSkipped",
       join({pack_header(0, 1), bytes_of("hello"),
             packet(0xE0, counting_bytes(6), {.packet_length = 4}), packet(0xC0, {9}), end_code()}),
       level(0),
       {0, 1, 2},
       {9},
       "VA",
       "",
       0},
      // A length that is too large takes the next packet's first bytes as payload.
      {"LongLengthSwallowsNextHeader",
       join({packet(0xE0, {1, 2, 3, 4}, {.packet_length = 11}), packet(0xC0, {9, 9, 9, 9}),
             end_code()}),
       level(0),
       {1, 2, 3, 4, 0x00, 0x00, 0x01, 0xC0, 0x00, 0x05},
       {},
       "V",
       "",
       0},
      {"NegativePayloadCountCopiesNothing",
       join({packet(0xE0, {}, {.pts = 1, .packet_length = 3}), end_code()}),
       level(2),
       {},
       {},
       "packet: stream_id=e0 packet_length=3\npresentation_time_stamp=000000001\nN=-2\nV",
       "",
       0},
      {"BytesAfterEndCodeIgnored",
       join({pack_header(0, 1), end_code(), bytes_of("junk"), {0x00, 0x00, 0x01}}),
       level(0),
       {},
       {},
       "",
       "",
       0},
      {"CutPacketKeepsItsRealBytes",
       cut_packet,
       level(0),
       counting_bytes(50),
       {},
       "V",
       eof_report(cut_packet.size()),
       1},
      {"NoEndCodeAfterCompletePackets", truncated(minimal, 4), level(0), counting_bytes(6),
       counting_bytes(4, 0x80), "VA", eof_report(minimal.size() - 4), 1},
      {"EmptyInput", {}, level(2), {}, {}, "", eof_report(0), 1},
  };
}

// MPEG-2 program streams: the kind of the last pack header decides how a packet is read.
std::vector<DemuxCase> mpeg2_cases() {
  return {
      {"Mpeg2PtsOnlyAndPtsDts",
       join({pack_header_mpeg2(0x100000005ull, 25200, 2),
             pes_packet(0xE0, counting_bytes(10), {.pts = 0x123}),
             pes_packet(0xC0, counting_bytes(4, 0x80), {.pts = 0x200, .dts = 0x100}), end_code()}),
       level(2), counting_bytes(10), counting_bytes(4, 0x80),
       "pack: sys_clock_ref=100000005, mux_rate=25200\n"
       "packet: stream_id=e0 packet_length=18\n"
       "presentation_time_stamp=000000123\n"
       "N=10\n"
       "Vpacket: stream_id=c0 packet_length=17\n"
       "presentation_time_stamp=000000200,decoding_time_stamp=000000100\n"
       "N=4\n"
       "A",
       "", 0},
      // A program stream map and padding carry no PES header, whatever their bytes look like.
      {"Mpeg2HeaderStuffingMapAndPadding",
       join({pack_header_mpeg2(0, 1000, 7), raw_packet(0xBC, {0x80, 0x01, 0x02}),
             pes_packet(0xE0, {1, 2, 3}, {.pts = 5, .header_stuffing = 3}),
             raw_packet(0xBE, {0x80, 0xFF, 0xFF, 0xFF}), end_code()}),
       level(2),
       {1, 2, 3},
       {},
       "pack: sys_clock_ref=000000000, mux_rate=1000\n"
       "packet: stream_id=bc packet_length=3\nN=3\n"
       ".packet: stream_id=e0 packet_length=14\npresentation_time_stamp=000000005\nN=3\n"
       "Vpacket: stream_id=be packet_length=4\nN=4\n.",
       "",
       0},
      {"Mpeg2StreamsWithoutPesHeader",
       join({pack_header_mpeg2(0, 1000), raw_packet(0xF0, {0x80, 0x80}),
             raw_packet(0xF1, {0x80, 0x80}), raw_packet(0xF2, {0x80, 0x80}),
             raw_packet(0xF8, {0x80, 0x80}), raw_packet(0xFF, {0x80, 0x80}),
             raw_packet(0xBF, {0x80, 0x80}), end_code()}),
       level(2),
       {},
       {},
       "pack: sys_clock_ref=000000000, mux_rate=1000\n"
       "packet: stream_id=f0 packet_length=2\nN=2\n.packet: stream_id=f1 packet_length=2\nN=2\n"
       ".packet: stream_id=f2 packet_length=2\nN=2\n.packet: stream_id=f8 packet_length=2\nN=2\n"
       ".packet: stream_id=ff packet_length=2\nN=2\n.packet: stream_id=bf packet_length=2\nN=2\n.",
       "",
       0},
      // Header data past packet_length is not read into what follows: the rest of the
      // packet is passed over, no time stamp read, and the next start code looked for where
      // the packet ends (the 15 bytes after it are skipped).
      {"Mpeg2HeaderDataRunsPastThePacket",
       join({pack_header_mpeg2(0, 1000),
             pes_packet(0xE0, {}, {.pts = 1, .header_data_length = 20, .packet_length = 8}),
             Bytes(15, 0xAA), pes_packet(0xC0, {9}), end_code()}),
       level(2),
       {},
       {9},
       "pack: sys_clock_ref=000000000, mux_rate=1000\n"
       "packet: stream_id=e0 packet_length=8\nN=0\n"
       "Vpacket: stream_id=c0 packet_length=4\nN=1\nA",
       "Packet of stream e0: its PES header runs past its end; passed over\n",
       0},
      // Header data of more than 127 bytes (a PTS and 140 stuffing bytes): all of it is
      // header, the payload follows it.
      {"Mpeg2LongHeaderData",
       join({pack_header_mpeg2(0, 1000),
             pes_packet(0xE0, {7, 8, 9}, {.pts = 1, .header_stuffing = 140}), end_code()}),
       level(0),
       {7, 8, 9},
       {},
       "V",
       "",
       0},
      // The header data would take the next pack and packet: it takes none of them.
      {"Mpeg2HeaderDataLengthLongerThanThePacket",
       join({pack_header_mpeg2(0, 1000),
             pes_packet(0xE0, counting_bytes(14), {.header_data_length = 255}),
             pack_header_mpeg2(0, 1000), pes_packet(0xE0, counting_bytes(191, 0x40)),
             pes_packet(0xC0, {9}), end_code()}),
       level(2),
       counting_bytes(191, 0x40),
       {9},
       "pack: sys_clock_ref=000000000, mux_rate=1000\n"
       "packet: stream_id=e0 packet_length=17\nN=0\n"
       "Vpack: sys_clock_ref=000000000, mux_rate=1000\n"
       "packet: stream_id=e0 packet_length=194\nN=191\n"
       "Vpacket: stream_id=c0 packet_length=4\nN=1\nA",
       "Packet of stream e0: its PES header runs past its end; passed over\n",
       0},
      // The time stamps PTS_DTS_flags announce count even when PES_header_data_length does
      // not hold them; private stream 1 and a quiet run the same.
      {"Mpeg2TimeStampsRunPastThePacket",
       join({pack_header_mpeg2(0, 1000),
             pes_packet(0xC0, {}, {.pts = 1, .dts = 1, .header_data_length = 0,
                                   .packet_length = 8}),
             pes_packet(0xBD, {}, {.pts = 1, .header_data_length = 0, .packet_length = 7}),
             pes_packet(0xC0, {}, {.pts = 1, .header_data_length = 5, .packet_length = 8}),
             end_code()}),
       level(0, true),
       {},
       {},
       "",
       "Packet of stream c0: its PES header runs past its end; passed over\n"
       "Packet of stream bd: its PES header runs past its end; passed over\n",
       0},
      // Under 3 bytes there is no PES_header_data_length: the packet is passed over whole.
      {"Mpeg2PacketTooShortForItsPesHeader",
       join({pack_header_mpeg2(0, 1000), raw_packet(0xE0, {0x80, 0x80}), raw_packet(0xE0, {}),
             {0x80}, pes_packet(0xC0, {9}), end_code()}),
       level(2),
       {},
       {9},
       "pack: sys_clock_ref=000000000, mux_rate=1000\n"
       "packet: stream_id=e0 packet_length=2\nN=0\n"
       "Vpacket: stream_id=e0 packet_length=0\nN=0\n"
       "Vpacket: stream_id=c0 packet_length=4\nN=1\nA",
       "Packet of stream e0: its PES header runs past its end; passed over\n"
       "Packet of stream e0: its PES header runs past its end; passed over\n",
       0},
      {"Mpeg2FlagsZeroOneReadNoTimeStamp",
       join({pack_header_mpeg2(0, 1000), pes_packet(0xE0, {7}, {.pts_dts_flags = 0b01}),
             end_code()}),
       level(2),
       {7},
       {},
       "pack: sys_clock_ref=000000000, mux_rate=1000\npacket: stream_id=e0 packet_length=4\nN=1\nV",
       "",
       0},
      // Without the '10' bits an MPEG-1 header is read, warning and all.
      {"Mpeg2PackWithMpeg1Packet",
       join({pack_header_mpeg2(0, 1000), packet(0xE0, {1, 2, 3}, {.marker_byte = 0x00}),
             end_code()}),
       level(0),
       {1, 2, 3},
       {},
       "V",
       "0x0f expected!\n",
       0},
      // PES_header_data_length shorter than its time stamp: the time stamp is read whole, no
      // more is passed over, and the payload count still follows the length.
      {"Mpeg2HeaderDataShorterThanItsTimeStamp",
       join({pack_header_mpeg2(0, 1000),
             pes_packet(0xE0, {1, 2, 3, 4}, {.pts = 1, .header_data_length = 2, .packet_length = 9}),
             end_code()}),
       level(2),
       {1, 2, 3, 4},
       {},
       "pack: sys_clock_ref=000000000, mux_rate=1000\n"
       "packet: stream_id=e0 packet_length=9\npresentation_time_stamp=000000001\nN=4\nV",
       "",
       0},
      // Pack stuffing is passed over by its length, whatever the bytes hold: here they hide a
      // start code, and the bytes after the pack would make one with the last stuffing byte.
      {"Mpeg2PackStuffingIsNotLookedAt",
       join({pack_header_mpeg2_stuffed(0, 1000, {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x00}),
             {0x00, 0x01, 0xE0, 0x00, 0x02, 0x0F, 0x55}, pes_packet(0xC0, {9}), end_code()}),
       level(0),
       {},
       {9},
       "A",
       "",
       0},
      // After an MPEG-1 pack, a PES header is read as MPEG-1 fields.
      {"Mpeg1PackAfterMpeg2Pack",
       join({pack_header_mpeg2(0, 1000), pack_header(0, 1000), pes_packet(0xE0, {1}), end_code()}),
       level(0),
       {0x00, 0x00, 0x01},
       {},
       "V",
       "0x0f expected!\n",
       0},
  };
}

// Where a packet's header ends: padding that is all stuffing (no 0x0f byte after it), a
// packet_length of 0, and PES packets met before any pack header.
std::vector<DemuxCase> header_end_cases() {
  const Bytes all_stuffing = raw_packet(0xBE, Bytes(6, 0xFF));
  const Bytes pes_video = pes_packet(0xE0, {1, 2, 3}, {.pts = 1});
  const Bytes pes_audio = pes_packet(0xC0, {4, 5}, {.pts = 2, .dts = 1, .header_stuffing = 2});
  const Bytes mpeg1_no_pack =
      join({packet(0xE0, {1}, {.stuffing = 1}), packet(0xE0, {2}, {.std_buffer = {{1, 46}}}),
            packet(0xE0, {3}, {.pts = 7}), packet(0xC0, {4})});
  return {
      {"AllStuffingBeforeAPackHeader",
       join({pack_header(0, 1), all_stuffing, pack_header(0x10, 2), packet(0xE0, {7, 8}),
             end_code()}),
       level(2),
       {7, 8},
       {},
       "pack: sys_clock_ref=000000000, mux_rate=1\n"
       "packet: stream_id=be packet_length=6\nN=0\n"
       ".pack: sys_clock_ref=000000010, mux_rate=2\n"
       "packet: stream_id=e0 packet_length=3\nN=2\nV",
       "",
       0},
      {"AllStuffingBeforeAVideoPacket",
       join({pack_header(0, 1), all_stuffing, packet(0xE0, {7, 8}), end_code()}),
       level(0),
       {7, 8},
       {},
       ".V",
       "",
       0},
      {"AllStuffingBeforeTheEndCode",
       join({pack_header(0, 1), packet(0xC0, {9}), all_stuffing, end_code(), bytes_of("tail")}),
       level(0),
       {},
       {9},
       "A.",
       "",
       0},
      // Stuffing stops at packet_length even when 0xff bytes follow the packet.
      {"StuffingStopsAtThePacketEnd",
       join({raw_packet(0xE0, {0xFF, 0xFF}), Bytes(3, 0xFF), packet(0xC0, {9}), end_code()}),
       level(2),
       {},
       {9},
       "packet: stream_id=e0 packet_length=2\nN=0\nVpacket: stream_id=c0 packet_length=2\nN=1\nA",
       "",
       0},
      {"PacketLengthZeroReadsNoField",
       join({pack_header(0, 1), raw_packet(0xE0, {}), packet(0xC0, {9}), end_code()}),
       level(2),
       {},
       {9},
       "pack: sys_clock_ref=000000000, mux_rate=1\n"
       "packet: stream_id=e0 packet_length=0\nN=0\n"
       "Vpacket: stream_id=c0 packet_length=2\nN=1\nA",
       "",
       0},
      {"PesPacketsWithoutAnyPack",
       join({pes_video, pes_audio, pes_video, end_code()}),
       level(2),
       {1, 2, 3, 1, 2, 3},
       {4, 5},
       "packet: stream_id=e0 packet_length=11\npresentation_time_stamp=000000001\nN=3\n"
       "Vpacket: stream_id=c0 packet_length=17\n"
       "presentation_time_stamp=000000002,decoding_time_stamp=000000001\nN=2\n"
       "Apacket: stream_id=e0 packet_length=11\npresentation_time_stamp=000000001\nN=3\nV",
       "",
       0},
      {"PesPacketBeforeAnMpeg2Pack",
       join({pes_video, pack_header_mpeg2(0, 1000), pes_audio, end_code()}),
       level(0),
       {1, 2, 3},
       {4, 5},
       "VA",
       "",
       0},
      // Once an MPEG-1 pack has been read, its kind decides: the PES header becomes payload.
      {"PesPacketBeforeAnMpeg1Pack",
       join({pes_video, pack_header(0, 1), pes_video, end_code()}),
       level(0),
       join({{1, 2, 3}, Bytes(pes_video.begin() + 7, pes_video.end())}),
       {},
       "VV",
       "0x0f expected!\n",
       0},
      // MPEG-1 packets before any pack stay MPEG-1: stuffing, buffer fields and the 0x0f byte.
      {"Mpeg1PacketsBeforeAnyPack",
       mpeg1_no_pack,
       level(0),
       {1, 2, 3},
       {4},
       "VVVA",
       eof_report(mpeg1_no_pack.size()),
       1},
      // A map and padding whose first bits are 10 are passed over whole, as after an MPEG-2 pack.
      {"MapAndPaddingStartingWithOneZeroBeforeAnyPack",
       join({raw_packet(0xBC, {0x80, 0x01, 0xFF, 0x0F}), raw_packet(0xBE, {0xA5, 0xFF, 0x00}),
             pes_video, end_code()}),
       level(2),
       {1, 2, 3},
       {},
       "packet: stream_id=bc packet_length=4\nN=4\n.packet: stream_id=be packet_length=3\nN=3\n"
       ".packet: stream_id=e0 packet_length=11\npresentation_time_stamp=000000001\nN=3\nV",
       "",
       0},
  };
}

void run_cases(const std::vector<DemuxCase>& cases) {
  for (const DemuxCase& c : cases) {
    SCOPED_TRACE(c.name);
    const MemoryRun run = split_memory(c.stream, c.settings);
    EXPECT_EQ(run.video, text_of(c.video));
    EXPECT_EQ(run.audio, text_of(c.audio));
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, c.status);
  }
}

TEST(Demux, TableOfStreams) { run_cases(demux_cases()); }

TEST(Demux, Mpeg2ProgramStreams) { run_cases(mpeg2_cases()); }

TEST(Demux, WhereAPacketHeaderEnds) { run_cases(header_end_cases()); }

TEST(ClockField, NineLowercaseHexDigitsWithBit32First) {
  EXPECT_EQ(format_clock({4, 0, 5}), "100000005");
  EXPECT_EQ(format_clock({3, 0, 0}), "0c0000000");
  EXPECT_EQ(format_clock({7, 0x7FFF, 0x7FFF}), "1ffffffff");
  EXPECT_EQ(format_clock({0, 1, 0}), "000008000");
}

}  // namespace

namespace {

// Time stamps followed across the 2^33 wrap, and the distance between two of them.
TEST(ClockField, FollowedAcrossTheWrap) {
  const std::int64_t w = kClockWrap;
  struct Case {
    std::int64_t previous;
    std::uint64_t stamp;
    std::int64_t followed;
  };
  const Case cases[] = {
      {1000, 2000, 2000},           {w - 10, 5, w + 5},            // forward across the wrap
      {5, static_cast<std::uint64_t>(w - 10), -10},                // back across it
      {-10, 20, 20},                {-10, static_cast<std::uint64_t>(w - 30), -30},
      {-w - 10, static_cast<std::uint64_t>(w - 30), -w - 30},      // a second wrap below 0
      {3 * w + 7, 9, 3 * w + 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.previous);
    EXPECT_EQ(follow_clock(c.previous, c.stamp), c.followed);
    EXPECT_EQ(clock_modulo(c.followed), static_cast<std::int64_t>(c.stamp));
  }
  EXPECT_EQ(clock_distance(100, 1000), 900);
  EXPECT_EQ(clock_distance(static_cast<std::uint64_t>(w - 900), 0), 900);
  EXPECT_EQ(clock_distance(0, static_cast<std::uint64_t>(w - 900)), -900);
}

}  // namespace
