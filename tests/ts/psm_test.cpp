// The program stream map of a program stream (psi::parse_program_stream_map) and the naming of
// its streams (psi::classify). Maps are built byte by byte here, their CRC from a
// one-bit-at-a-time model of the register; and the first map packets of streams GStreamer's
// mpegpsmux wrote (tests/data/ps, from tests/data/ps/make.sh) must read as ffprobe reads the
// whole streams.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/stream_builder.h"
#include "psi/psi.h"

namespace {

using es::Kind;
using psi::PsmCrc;
using psi::SectionError;

std::uint32_t crc_model(const Bytes& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const std::uint8_t byte : bytes) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool top = ((crc >> 31) ^ (byte >> bit)) & 1;
      crc <<= 1;
      if (top) crc ^= 0x04C11DB7u;
    }
  }
  return crc;
}

Bytes u16(std::size_t v) {
  return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v & 0xFF)};
}

// tag | length | contents
Bytes descriptor(int tag, const Bytes& contents) {
  return join(
      {{static_cast<std::uint8_t>(tag), static_cast<std::uint8_t>(contents.size())}, contents});
}
Bytes registration(const std::string& four) { return descriptor(0x05, bytes_of(four)); }
// ISO 639 language descriptor: 0a | 04 | three code bytes | audio_type 0
Bytes language(const std::string& code) { return descriptor(0x0A, join({bytes_of(code), {0x00}})); }

// stream_type(8) elementary_stream_id(8) elementary_stream_info_length(16) | descriptors
Bytes entry(int stream_type, int stream_id, const Bytes& descriptors) {
  return join({{static_cast<std::uint8_t>(stream_type), static_cast<std::uint8_t>(stream_id)},
               u16(descriptors.size()),
               descriptors});
}

struct MapFields {
  int version = 0;
  bool current_next = true;
  bool single_extension = false;
  Bytes program_info;
  Bytes entries;
  Bytes after_entries;                     // between the entries and the CRC
  std::optional<std::size_t> map_length;   // elementary_stream_map_length; default: the true one
  std::optional<std::size_t> info_length;  // program_stream_info_length; default: the true one
  bool break_crc = false;                  // the CRC's last byte flipped
};

// 00 00 01 bc | program_stream_map_length(16) |
// current_next(1) single_extension(1) 1 version(5) | 1111111 marker 1 |
// program_stream_info_length(16) | program_info | elementary_stream_map_length(16) | entries |
// after_entries | CRC_32 over all before it
Bytes psm(const MapFields& f) {
  const std::size_t length =
      2 + 2 + f.program_info.size() + 2 + f.entries.size() + f.after_entries.size() + 4;
  Bytes b = join({{0x00, 0x00, 0x01, 0xBC},
                  u16(length),
                  {static_cast<std::uint8_t>((f.current_next ? 0x80 : 0) |
                                             (f.single_extension ? 0x40 : 0) | 0x20 | f.version),
                   0xFF},
                  u16(f.info_length.value_or(f.program_info.size())),
                  f.program_info,
                  u16(f.map_length.value_or(f.entries.size())),
                  f.entries,
                  f.after_entries});
  const std::uint32_t crc = crc_model(b);
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(crc >> shift));
  if (f.break_crc) b.back() ^= 0x01;
  return b;
}

// The map mpegpsmux wrote for H.264 and AAC (tests/data/ps/h264_aac.psm):
//   00 00 01 bc | 00 1c: 28 bytes follow | e1: current, single extension, version 1 | ff |
//   00 00: no program descriptors | 00 12: 18 bytes of entries |
//   0f c0 00 00: AAC (ADTS) on c0, no descriptors |
//   1b e0 00 0a: H.264 on e0, 10 descriptor bytes:
//     05 08 48 44 4d 56 ff 1b 44 3f: registration "HDMV" and 4 more bytes |
//   a3 7e cb 41: CRC_32
const Bytes kGstH264Aac = {0x00, 0x00, 0x01, 0xBC, 0x00, 0x1C, 0xE1, 0xFF, 0x00, 0x00, 0x00, 0x12,
                           0x0F, 0xC0, 0x00, 0x00, 0x1B, 0xE0, 0x00, 0x0A, 0x05, 0x08, 0x48, 0x44,
                           0x4D, 0x56, 0xFF, 0x1B, 0x44, 0x3F, 0xA3, 0x7E, 0xCB, 0x41};

psi::PsmStream stream(int type, int id, std::string lang = "") {
  psi::PsmStream s;
  s.stream_type = type;
  s.stream_id = id;
  s.language = std::move(lang);
  return s;
}

void expect_same_stream(const psi::PsmStream& got, const psi::PsmStream& want) {
  EXPECT_EQ(got.stream_type, want.stream_type);
  EXPECT_EQ(got.stream_id, want.stream_id);
  EXPECT_EQ(got.language, want.language);
  EXPECT_EQ(got.ac3, want.ac3);
  EXPECT_EQ(got.eac3, want.eac3);
  EXPECT_EQ(got.dts, want.dts);
  EXPECT_EQ(got.dvb_subtitle, want.dvb_subtitle);
  EXPECT_EQ(got.teletext, want.teletext);
  EXPECT_EQ(got.registration, want.registration);
}

struct PsmCase {
  const char* name;
  Bytes packet;
  SectionError error;         // with PsmCrc::require
  psi::ProgramStreamMap want;  // when error is none
};

std::vector<PsmCase> psm_cases() {
  psi::PsmStream h264 = stream(0x1B, 0xE0);
  h264.registration = psi::fourcc("HDMV");

  // Version 31, not current; the program registration "CUEI" after another descriptor; an
  // AC-3 stream on bd by its descriptor 6a 01 00 with a language, DTS by registration "DTS1",
  // and a language descriptor of two bytes that is no language.
  const Bytes full =
      psm({.version = 31,
           .current_next = false,
           .single_extension = true,
           .program_info = join({descriptor(0x88, {1, 2}), registration("CUEI")}),
           .entries =
               join({entry(0x06, 0xBD, join({{0x6A, 0x01, 0x00}, language("fre")})),
                     entry(0x06, 0xBD, join({descriptor(0x0A, {'x', 'y'}), registration("DTS1")})),
                     entry(0x02, 0xE0, {})})});
  psi::PsmStream ac3 = stream(0x06, 0xBD, "fre");
  ac3.ac3 = true;
  psi::PsmStream dts = stream(0x06, 0xBD);
  dts.dts = true;
  dts.registration = psi::fourcc("DTS1");

  // A descriptor claiming 9 bytes where 5 are left ends the loop: the AC-3 descriptor before it
  // counts, the language inside it does not.
  const Bytes overrun =
      psm({.entries = join(
               {entry(0x06, 0xBD, join({{0x6A, 0x01, 0x00, 0x0A, 0x09}, bytes_of("eng"), {0x00}})),
                entry(0x0F, 0xC0, {})})});
  psi::PsmStream overrun_ac3 = stream(0x06, 0xBD);
  overrun_ac3.ac3 = true;

  Bytes wrong_code = psm({.entries = entry(0x1B, 0xE0, {})});
  wrong_code[3] = 0xBD;
  Bytes short_length = psm({});
  short_length[5] = 9;  // program_stream_map_length 9: one below the fixed fields
  // elementary_stream_info_length 3 where 2 bytes are left in the map
  const Bytes info_past_map =
      psm({.entries = join({entry(0x1B, 0xE0, {}), {0x0F, 0xC0, 0x00, 0x03, 0xAA, 0xBB}})});
  const Bytes entry_cut = psm({.entries = join({entry(0x1B, 0xE0, {}), {0x0F, 0xC0, 0x00}})});
  // elementary_stream_map_length one past the CRC
  const Bytes map_past_crc = psm({.entries = entry(0x1B, 0xE0, {}), .map_length = 5});
  // program_stream_info_length reaching into elementary_stream_map_length
  const Bytes info_past_crc = psm({.program_info = registration("ABCD"), .info_length = 7});
  // An entry with info length 0x0a where its map ends after 4 more bytes, though the CRC is
  // further on: the entries must fit elementary_stream_map_length.
  const Bytes info_past_entries =
      psm({.entries = Bytes{0x1B, 0xE0, 0x00, 0x0A, 1, 2, 3, 4}, .after_entries = Bytes(6, 0xFF)});
  // Bytes after the entries are passed over up to the CRC.
  const Bytes trailing =
      psm({.entries = entry(0x0F, 0xC1, {}), .after_entries = {0xFF, 0xFF, 0xFF}});

  return {
      {"MpegpsmuxH264Aac",
       kGstH264Aac,
       SectionError::none,
       {.version = 1,
        .current_next = true,
        .single_extension_stream = true,
        .crc_ok = true,
        .streams = {stream(0x0F, 0xC0), h264}}},
      {"EmptyMap", psm({}), SectionError::none, {.current_next = true, .crc_ok = true}},
      {"AllFields",
       full,
       SectionError::none,
       {.version = 31,
        .current_next = false,
        .single_extension_stream = true,
        .registration = psi::fourcc("CUEI"),
        .crc_ok = true,
        .streams = {ac3, dts, stream(0x02, 0xE0)}}},
      {"DescriptorOverrun",
       overrun,
       SectionError::none,
       {.current_next = true, .crc_ok = true, .streams = {overrun_ac3, stream(0x0F, 0xC0)}}},
      {"BytesBeforeTheCrc",
       trailing,
       SectionError::none,
       {.current_next = true, .crc_ok = true, .streams = {stream(0x0F, 0xC1)}}},
      {"BytesAfterThePacketIgnored",
       join({psm({}), {0x00, 0x00, 0x01, 0xBA}}),
       SectionError::none,
       {.current_next = true, .crc_ok = true}},
      {"NoBytes", {}, SectionError::bad_length, {}},
      {"StartCodeOnly", {0x00, 0x00, 0x01, 0xBC, 0x00}, SectionError::bad_length, {}},
      {"CutShort", Bytes(kGstH264Aac.begin(), kGstH264Aac.end() - 1), SectionError::bad_length, {}},
      {"LengthBelowFixedFields", short_length, SectionError::bad_length, {}},
      {"OtherStartCode", wrong_code, SectionError::wrong_table, {}},
      {"InfoLengthPastMap", info_past_map, SectionError::bad_body, {}},
      {"EntryCut", entry_cut, SectionError::bad_body, {}},
      {"MapLengthPastCrc", map_past_crc, SectionError::bad_body, {}},
      {"ProgramInfoPastCrc", info_past_crc, SectionError::bad_body, {}},
      {"InfoPastEntries", info_past_entries, SectionError::bad_body, {}},
      {"BadCrc",
       psm({.entries = entry(0x1B, 0xE0, {}), .break_crc = true}),
       SectionError::bad_crc,
       {}},
  };
}

TEST(ProgramStreamMap, TableOfMaps) {
  for (const PsmCase& c : psm_cases()) {
    SCOPED_TRACE(c.name);
    SectionError why = SectionError::bad_body;
    const std::optional<psi::ProgramStreamMap> got = psi::parse_program_stream_map(c.packet, &why);
    EXPECT_EQ(why, c.error);
    ASSERT_EQ(got.has_value(), c.error == SectionError::none);
    EXPECT_EQ(psi::parse_program_stream_map(c.packet).has_value(), got.has_value());
    if (!got) continue;
    EXPECT_EQ(got->version, c.want.version);
    EXPECT_EQ(got->current_next, c.want.current_next);
    EXPECT_EQ(got->single_extension_stream, c.want.single_extension_stream);
    EXPECT_EQ(got->registration, c.want.registration);
    EXPECT_TRUE(got->crc_ok);
    ASSERT_EQ(got->streams.size(), c.want.streams.size());
    for (std::size_t i = 0; i < got->streams.size(); ++i) {
      SCOPED_TRACE(i);
      expect_same_stream(got->streams[i], c.want.streams[i]);
    }
  }
}

// A CRC that fails is the one refusal PsmCrc::ignore lifts, and it says so in crc_ok; every
// length check still holds.
TEST(ProgramStreamMap, IgnoringTheCrcKeepsTheLengthChecks) {
  for (const PsmCase& c : psm_cases()) {
    SCOPED_TRACE(c.name);
    SectionError why = SectionError::none;
    const auto got = psi::parse_program_stream_map(c.packet, &why, PsmCrc::ignore);
    const bool read = c.error == SectionError::none || c.error == SectionError::bad_crc;
    ASSERT_EQ(got.has_value(), read);
    EXPECT_EQ(why, read ? SectionError::none : c.error);
    if (got) {
      EXPECT_EQ(got->crc_ok, c.error == SectionError::none);
    }
  }
  // A zero CRC, as a muxer that does not compute one would leave it.
  Bytes zero = kGstH264Aac;
  std::fill(zero.end() - 4, zero.end(), 0);
  EXPECT_FALSE(psi::parse_program_stream_map(zero).has_value());
  const auto read = psi::parse_program_stream_map(zero, nullptr, PsmCrc::ignore);
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(read->crc_ok);
  ASSERT_EQ(read->streams.size(), 2u);
  EXPECT_EQ(read->streams[1].stream_type, 0x1B);
}

// Every single bit flipped in the mpegpsmux map is refused: most by the CRC, those in a length
// by a length check first; none reads past the bytes given (the sanitizer runs see to that).
TEST(ProgramStreamMap, EveryBitFlipIsRefused) {
  for (std::size_t bit = 0; bit < kGstH264Aac.size() * 8; ++bit) {
    Bytes b = kGstH264Aac;
    b[bit / 8] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8));
    SectionError why = SectionError::none;
    EXPECT_FALSE(psi::parse_program_stream_map(b, &why).has_value()) << bit;
    EXPECT_NE(why, SectionError::none) << bit;
  }
}

// Every cut of a valid map is refused as too short; each cut copied to its own buffer so
// that a read past it is the sanitizer's finding.
TEST(ProgramStreamMap, EveryCutIsBadLength) {
  for (std::size_t n = 0; n < kGstH264Aac.size(); ++n) {
    const Bytes cut(kGstH264Aac.begin(), kGstH264Aac.begin() + static_cast<std::ptrdiff_t>(n));
    SectionError why = SectionError::none;
    EXPECT_FALSE(psi::parse_program_stream_map(cut, &why).has_value()) << n;
    EXPECT_EQ(why, SectionError::bad_length) << n;
  }
}

// ---- naming the streams --------------------------------------------------------------------

struct PsmClassifyCase {
  const char* name;
  psi::PsmStream stream;
  std::uint32_t map_registration;
  Kind kind;
  const char* codec;
  const char* extension;
};

TEST(ProgramStreamMap, ClassifyNamesTheStreams) {
  psi::PsmStream ac3 = stream(0x06, 0xBD);
  ac3.ac3 = true;
  psi::PsmStream hevc = stream(0x06, 0xE0);
  hevc.registration = psi::fourcc("HEVC");
  const PsmClassifyCase cases[] = {
      {"H264", stream(0x1B, 0xE0), 0, Kind::video, "h264", "h264"},
      {"Aac", stream(0x0F, 0xC0), 0, Kind::audio, "aac", "aac"},
      {"Mpeg2Video", stream(0x02, 0xE0), 0, Kind::video, "mpeg2video", "m2v"},
      {"Mpeg1Audio", stream(0x03, 0xC0), 0, Kind::audio, "mp2", "mp2"},
      {"Hevc", stream(0x24, 0xE0), 0, Kind::video, "hevc", "hevc"},
      {"PrivateAc3", ac3, 0, Kind::audio, "ac3", "ac3"},
      {"RegisteredHevc", hevc, 0, Kind::video, "hevc", "hevc"},
      {"BlurayPcmInARegisteredMap", stream(0x80, 0xBD), psi::fourcc("HDMV"), Kind::audio,
       "pcm_bluray", "bin"},
      {"Type80Otherwise", stream(0x80, 0xBD), 0, Kind::data, nullptr, "bin"},
      {"Unknown", stream(0x7F, 0xE0), 0, Kind::data, nullptr, "bin"},
  };
  for (const PsmClassifyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const es::StreamInfo info = psi::classify(c.stream, c.map_registration);
    EXPECT_EQ(info.kind, c.kind);
    if (c.codec == nullptr) {
      EXPECT_EQ(info.codec, es::Codec::unknown);
    } else {
      ASSERT_NE(info.codec, es::Codec::unknown);
      EXPECT_STREQ(es::codec_name(info.codec), c.codec);
    }
    EXPECT_STREQ(info.extension, c.extension);
  }
}

// ---- maps mpegpsmux wrote --------------------------------------------------------------------

Bytes read_ps_fixture(const std::string& name) {
  std::ifstream file(std::string(KAVOTRIN_SOURCE_DIR "/tests/data/ps/") + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), {});
}

struct ProbedStream {
  int stream_id;  // ffprobe: id
  int stream_type;
  const char* codec;  // ffprobe: codec_name
};

// What ffprobe says of the whole streams (make.sh prints it), in the order of the map.
// mpegpsmux lists the stream linked last first, gives its audio streams c0, c1... and its
// video stream e0, and gives H.264 a registration "HDMV".
const struct {
  const char* file;
  std::vector<ProbedStream> streams;
} kProbed[] = {
    {"h264.psm", {{0xE0, 0x1B, "h264"}}},
    {"h264_aac.psm", {{0xC0, 0x0F, "aac"}, {0xE0, 0x1B, "h264"}}},
    {"h264_aac_aac.psm", {{0xC1, 0x0F, "aac"}, {0xC0, 0x0F, "aac"}, {0xE0, 0x1B, "h264"}}},
    {"mpeg2_mp2.psm", {{0xC0, 0x03, "mp2"}, {0xE0, 0x02, "mpeg2video"}}},
};

TEST(ProgramStreamMap, MpegpsmuxMapsAgreeWithFfprobe) {
  for (const auto& f : kProbed) {
    SCOPED_TRACE(f.file);
    const Bytes packet = read_ps_fixture(f.file);
    ASSERT_GE(packet.size(), 16u) << "fixture missing";
    SectionError why = SectionError::bad_body;
    const auto map = psi::parse_program_stream_map(packet, &why);
    ASSERT_TRUE(map.has_value()) << static_cast<int>(why);
    EXPECT_TRUE(map->crc_ok);  // mpegpsmux writes a right CRC
    EXPECT_TRUE(map->current_next);
    EXPECT_EQ(map->version, 1);
    EXPECT_EQ(packet.size(), 6u + ((packet[4] << 8) | packet[5]));  // the packet, whole
    ASSERT_EQ(map->streams.size(), f.streams.size());
    for (std::size_t i = 0; i < f.streams.size(); ++i) {
      SCOPED_TRACE(i);
      const psi::PsmStream& s = map->streams[i];
      EXPECT_EQ(s.stream_id, f.streams[i].stream_id);
      EXPECT_EQ(s.stream_type, f.streams[i].stream_type);
      EXPECT_EQ(s.registration, s.stream_type == 0x1B ? psi::fourcc("HDMV") : 0u);
      const es::StreamInfo info = psi::classify(s, map->registration);
      ASSERT_NE(info.codec, es::Codec::unknown);
      EXPECT_STREQ(es::codec_name(info.codec), f.streams[i].codec);
    }
  }
}

}  // namespace
