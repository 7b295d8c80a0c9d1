// The WAV sink's pure part: DVD LPCM sample bytes to WAV sample data, and the WAV header.
// Hand-made groups for each layout, every split of a stream into calls, and ffmpeg's own
// decoding of real LPCM packs (tests/data/lpcm/, made by make_fixtures.sh there).

#include "sinks/wav.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using es::LpcmFormat;
using sinks::LpcmToWav;

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

std::string hex(const std::string& s) {
  std::string out;
  char digits[4];
  for (const char c : s) {
    std::snprintf(digits, sizeof digits, "%02x ", static_cast<unsigned char>(c));
    out += digits;
  }
  return out;
}

std::string convert_all(const LpcmFormat& format, const Bytes& in, std::size_t* pending) {
  LpcmToWav converter(format);
  std::string out;
  converter.convert(in, out);
  *pending = converter.pending();
  return out;
}

LpcmFormat fmt(int bits, int channels, int rate = 48000) { return {rate, channels, bits}; }

// ---------------------------------------------------------------------------------------
// Sample layouts, byte by byte. Below, Sx is sample x in interleaved order; H, M, L are its
// bytes from the top (24 bits: H M L; 20 bits: H M and the nibble n); "f1c0" is frame 1,
// channel 0.

struct ConvertCase {
  const char* name;
  LpcmFormat format;
  Bytes in;
  Bytes out;
  std::size_t pending;
};

const ConvertCase kConvertCases[] = {
    // S0 = 0x1234, S1 = 0x8001 big-endian, then one byte of the next sample: held back.
    {"16 bits mono", fmt(16, 1), {0x12, 0x34, 0x80, 0x01, 0xff}, {0x34, 0x12, 0x01, 0x80}, 1},
    // L0 R0 L1 R1 = 0x1234 0xABCD 0x00FF 0x7F00.
    {"16 bits stereo",
     fmt(16, 2),
     {0x12, 0x34, 0xab, 0xcd, 0x00, 0xff, 0x7f, 0x00},
     {0x34, 0x12, 0xcd, 0xab, 0xff, 0x00, 0x00, 0x7f},
     0},
    // One 6-channel frame (c0..c5 = 0x0102 .. 0x0B0C) and 3 bytes of the next: held back.
    {"16 bits 6 channels",
     fmt(16, 6),
     {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f},
     {0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x08, 0x07, 0x0a, 0x09, 0x0c, 0x0b},
     3},
    // Mono goes in pairs:  S0.H S0.M | S1.H S1.M | S0.L | S1.L  (6 bytes), two pairs a unit.
    // S0 = 0x123456, S1 = 0xABCDEF, S2 = 0x010203, S3 = 0xFEDCBA.
    {"24 bits mono",
     fmt(24, 1),
     {0x12, 0x34, 0xab, 0xcd, 0x56, 0xef, 0x01, 0x02, 0xfe, 0xdc, 0x03, 0xba},
     {0x56, 0x34, 0x12, 0xef, 0xcd, 0xab, 0x03, 0x02, 0x01, 0xba, 0xdc, 0xfe},
     0},
    // One group of four:  L0.H L0.M | R0.H R0.M | L1.H L1.M | R1.H R1.M | L0.L R0.L L1.L R1.L
    // L0 = 0x112233, R0 = 0x445566, L1 = 0x778899, R1 = 0xAABBCC; then 5 bytes held back.
    {"24 bits stereo",
     fmt(24, 2),
     {0x11, 0x22, 0x44, 0x55, 0x77, 0x88, 0xaa, 0xbb, 0x33, 0x66, 0x99, 0xcc, 0xde, 0xad, 0xbe,
      0xef, 0x00},
     {0x33, 0x22, 0x11, 0x66, 0x55, 0x44, 0x99, 0x88, 0x77, 0xcc, 0xbb, 0xaa},
     5},
    // Groups of four samples run across frames: 4 frames = 12 samples = 3 groups a unit.
    // Si = H M L = 0x10+i 0x20+i 0x30+i.
    //   group 0: S0..S3  = f0c0 f0c1 f0c2 f1c0
    //   group 1: S4..S7  = f1c1 f1c2 f2c0 f2c1
    //   group 2: S8..S11 = f2c2 f3c0 f3c1 f3c2
    {"24 bits 3 channels",
     fmt(24, 3),
     {0x10, 0x20, 0x11, 0x21, 0x12, 0x22, 0x13, 0x23, 0x30, 0x31, 0x32, 0x33,
      0x14, 0x24, 0x15, 0x25, 0x16, 0x26, 0x17, 0x27, 0x34, 0x35, 0x36, 0x37,
      0x18, 0x28, 0x19, 0x29, 0x1a, 0x2a, 0x1b, 0x2b, 0x38, 0x39, 0x3a, 0x3b},
     {0x30, 0x20, 0x10, 0x31, 0x21, 0x11, 0x32, 0x22, 0x12, 0x33, 0x23, 0x13,
      0x34, 0x24, 0x14, 0x35, 0x25, 0x15, 0x36, 0x26, 0x16, 0x37, 0x27, 0x17,
      0x38, 0x28, 0x18, 0x39, 0x29, 0x19, 0x3a, 0x2a, 0x1a, 0x3b, 0x2b, 0x1b},
     0},
    // 8 channels: one frame is two groups, channels 0-3 and then 4-7 (not the top halves of
    // all eight first). Si = H M L = 0x40+i 0x50+i 0x60+i.
    {"24 bits 8 channels",
     fmt(24, 8),
     {0x40, 0x50, 0x41, 0x51, 0x42, 0x52, 0x43, 0x53, 0x60, 0x61, 0x62, 0x63,
      0x44, 0x54, 0x45, 0x55, 0x46, 0x56, 0x47, 0x57, 0x64, 0x65, 0x66, 0x67},
     {0x60, 0x50, 0x40, 0x61, 0x51, 0x41, 0x62, 0x52, 0x42, 0x63, 0x53, 0x43,
      0x64, 0x54, 0x44, 0x65, 0x55, 0x45, 0x66, 0x56, 0x46, 0x67, 0x57, 0x47},
     0},
    // Mono pairs of 20 bits:  S0.H S0.M | S1.H S1.M | S0.n S1.n  (5 bytes), two a unit.
    // S0 = 0x12345, S1 = 0xABCDE, S2 = 0x7FFFF, S3 = 0x80001; out: 0x123450 and so on.
    {"20 bits mono",
     fmt(20, 1),
     {0x12, 0x34, 0xab, 0xcd, 0x5e, 0x7f, 0xff, 0x80, 0x00, 0xf1},
     {0x50, 0x34, 0x12, 0xe0, 0xcd, 0xab, 0xf0, 0xff, 0x7f, 0x10, 0x00, 0x80},
     0},
    // L0.H L0.M | R0.H R0.M | L1.H L1.M | R1.H R1.M | L0.n R0.n | L1.n R1.n
    // L0 = 0x11223, R0 = 0x44556, L1 = 0x77889, R1 = 0xAABBC.
    {"20 bits stereo",
     fmt(20, 2),
     {0x11, 0x22, 0x44, 0x55, 0x77, 0x88, 0xaa, 0xbb, 0x36, 0x9c},
     {0x30, 0x22, 0x11, 0x60, 0x55, 0x44, 0x90, 0x88, 0x77, 0xc0, 0xbb, 0xaa},
     0},
    // 3 groups of 10 bytes make the 4-frame unit; Si = H M n = 0x10+i 0x20+i i. Two more
    // whole groups follow, but not a whole unit: all 20 bytes are held back.
    {"20 bits 3 channels",
     fmt(20, 3),
     {0x10, 0x20, 0x11, 0x21, 0x12, 0x22, 0x13, 0x23, 0x01, 0x23,
      0x14, 0x24, 0x15, 0x25, 0x16, 0x26, 0x17, 0x27, 0x45, 0x67,
      0x18, 0x28, 0x19, 0x29, 0x1a, 0x2a, 0x1b, 0x2b, 0x89, 0xab,
      0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a,
      0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a},
     {0x00, 0x20, 0x10, 0x10, 0x21, 0x11, 0x20, 0x22, 0x12, 0x30, 0x23, 0x13,
      0x40, 0x24, 0x14, 0x50, 0x25, 0x15, 0x60, 0x26, 0x16, 0x70, 0x27, 0x17,
      0x80, 0x28, 0x18, 0x90, 0x29, 0x19, 0xa0, 0x2a, 0x1a, 0xb0, 0x2b, 0x1b},
     20},
};

TEST(LpcmToWav, UndoesEachLayout) {
  for (const ConvertCase& c : kConvertCases) {
    SCOPED_TRACE(c.name);
    std::size_t pending = 0;
    EXPECT_EQ(hex(convert_all(c.format, c.in, &pending)), hex(text(c.out)));
    EXPECT_EQ(pending, c.pending);
  }
}

// Input bytes of a unit (16, 20, 24 bits) for each channel count: ffmpeg's block sizes.
TEST(LpcmToWav, UnitSizes) {
  const std::size_t kUnit[9][3] = {{},           {2, 10, 12},  {4, 10, 12},
                                   {6, 30, 36},  {8, 10, 12},  {10, 50, 60},
                                   {12, 60, 72}, {14, 70, 84}, {16, 20, 24}};
  const int kBits[3] = {16, 20, 24};
  for (int channels = 1; channels <= 8; ++channels)
    for (int b = 0; b < 3; ++b) {
      const LpcmToWav converter(fmt(kBits[b], channels));
      const std::size_t container = kBits[b] == 16 ? 2 : 3;
      const std::size_t samples = kBits[b] == 16 ? kUnit[channels][b] / 2
                                                 : kUnit[channels][b] * 8 / kBits[b];
      EXPECT_EQ(converter.unit_bytes(), kUnit[channels][b]) << kBits[b] << " bits " << channels;
      EXPECT_EQ(converter.unit_output_bytes(), samples * container);
      EXPECT_EQ(converter.unit_output_bytes() % (container * channels), 0u);
    }
}

// What no DVD LPCM header can say converts nothing, without harm.
TEST(LpcmToWav, UnsupportedFormatsConvertNothing) {
  const LpcmFormat kUnsupported[] = {fmt(28, 2), fmt(18, 2), fmt(0, 0), fmt(16, 0),
                                     fmt(24, 9), fmt(20, -1), fmt(-16, 2)};
  const Bytes in(100, 0x55);
  for (const LpcmFormat& f : kUnsupported) {
    EXPECT_FALSE(LpcmToWav::supported(f));
    LpcmToWav converter(f);
    std::string out = "kept";
    converter.convert(in, out);
    EXPECT_EQ(out, "kept");
    EXPECT_EQ(converter.pending(), 0u);
    EXPECT_EQ(converter.unit_bytes(), 0u);
  }
  EXPECT_TRUE(LpcmToWav::supported(fmt(20, 8)));
}

// Every format, a stream of two units and all but one byte of a third, cut into three calls
// at every pair of offsets (an empty call included): after each call the output is the
// one-call output up to the last whole unit, and the rest is pending.
TEST(LpcmToWav, AnySplitIntoCallsGivesTheOneCallOutput) {
  std::mt19937 rng(11);
  for (const int bits : {16, 20, 24})
    for (int channels = 1; channels <= 8; ++channels) {
      const LpcmFormat f = fmt(bits, channels);
      const std::size_t unit = LpcmToWav(f).unit_bytes();
      const std::size_t out_unit = LpcmToWav(f).unit_output_bytes();
      Bytes in(3 * unit - 1);
      for (auto& b : in) b = static_cast<std::uint8_t>(rng());
      std::size_t ignored = 0;
      const std::string whole = convert_all(f, in, &ignored);
      ASSERT_EQ(whole.size(), 2 * out_unit);
      const std::span<const std::uint8_t> all(in);
      for (std::size_t i = 0; i <= in.size(); ++i)
        for (std::size_t j = i; j <= in.size(); ++j) {
          LpcmToWav converter(f);
          std::string out;
          const std::size_t cuts[3] = {i, j, in.size()};
          std::size_t from = 0;
          for (const std::size_t to : cuts) {
            converter.convert(all.subspan(from, to - from), out);
            from = to;
            ASSERT_EQ(converter.pending(), to % unit) << bits << " bits " << channels << " at "
                                                      << i << "," << j;
            ASSERT_EQ(out, whole.substr(0, to / unit * out_unit))
                << bits << " bits " << channels << " at " << i << "," << j;
          }
        }
    }
}

// ---------------------------------------------------------------------------------------
// Against ffmpeg: the first two packs of VOBs ffmpeg encoded, and ffmpeg's decoding of them.

Bytes load(const std::string& name) {
  std::ifstream file(std::string(KAVOTRIN_SOURCE_DIR "/tests/data/lpcm/") + name,
                     std::ios::binary);
  EXPECT_TRUE(file) << name;
  return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Converts in calls of 1, 2, .. 97 bytes, round and round: units split everywhere.
std::string convert_in_pieces(const LpcmFormat& format, const Bytes& in,
                              std::size_t* pending) {
  LpcmToWav converter(format);
  std::string out;
  const std::span<const std::uint8_t> all(in);
  for (std::size_t at = 0, size = 1; at < in.size(); at += size, size = size % 97 + 1)
    converter.convert(all.subspan(at, std::min(size, in.size() - at)), out);
  *pending = converter.pending();
  return out;
}

std::uint64_t fnv1a64(const std::string& s) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (const char c : s) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
  return h;
}

struct PeerCase {
  const char* lpcm;
  const char* pcm;
  LpcmFormat format;
};

TEST(LpcmToWav, GivesFfmpegsDecodingOfRealPacks) {
  const PeerCase kCases[] = {{"s24_stereo.lpcm", "s24_stereo.s24le", fmt(24, 2)},
                             {"s16_6ch.lpcm", "s16_6ch.s16le", fmt(16, 6)}};
  for (const PeerCase& c : kCases) {
    const Bytes in = load(c.lpcm);
    const Bytes expected = load(c.pcm);
    ASSERT_GT(expected.size(), 3000u) << c.pcm;
    std::size_t pending = 0;
    const std::string out = convert_in_pieces(c.format, in, &pending);
    EXPECT_TRUE(out == text(expected)) << c.lpcm << ": " << out.size() << " bytes, ffmpeg "
                                       << expected.size();
    EXPECT_EQ(pending, in.size() % LpcmToWav(c.format).unit_bytes());
  }
}

// The 24-bit stereo packs read as every format (ffmpeg decoded them with their header
// relabelled): each gives ffmpeg's bytes, down to the samples dropped at the end.
TEST(LpcmToWav, GivesFfmpegsDecodingInEveryFormat) {
  const Bytes in = load("s24_stereo.lpcm");
  const Bytes table = load("matrix.txt");
  std::istringstream lines(text(table));
  int bits = 0, channels = 0, rows = 0;
  std::size_t bytes = 0;
  std::string hash;
  while (lines >> bits >> channels >> bytes >> hash) {
    std::size_t pending = 0;
    const std::string out = convert_in_pieces(fmt(bits, channels), in, &pending);
    EXPECT_EQ(out.size(), bytes) << bits << " bits " << channels;
    char mine[17];
    std::snprintf(mine, sizeof mine, "%016llx", static_cast<unsigned long long>(fnv1a64(out)));
    EXPECT_EQ(std::string(mine), hash) << bits << " bits " << channels;
    ++rows;
  }
  EXPECT_EQ(rows, 24);
}

// ---------------------------------------------------------------------------------------
// The header.

std::uint32_t le(const std::string& s, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s.at(at + i));
  return v;
}

// Whole headers, byte for byte what `ffmpeg -bitexact -f wav` writes for the same stream
// (16-bit stereo and 6 channels of 192000 data bytes, 24-bit stereo of 144000).
TEST(WavHeader, EqualsFfmpegsHeaders) {
  const std::string kStereo16 =
      "52 49 46 46 24 ee 02 00 57 41 56 45 66 6d 74 20 10 00 00 00 01 00 02 00 80 bb 00 00 "
      "00 ee 02 00 04 00 10 00 64 61 74 61 00 ee 02 00 ";
  const std::string kSix16 =
      "52 49 46 46 3c ee 02 00 57 41 56 45 66 6d 74 20 28 00 00 00 fe ff 06 00 80 bb 00 00 "
      "00 ca 08 00 0c 00 10 00 16 00 10 00 3f 00 00 00 01 00 00 00 00 00 10 00 80 00 00 aa "
      "00 38 9b 71 64 61 74 61 00 ee 02 00 ";
  const std::string kStereo24 =
      "52 49 46 46 bc 32 02 00 57 41 56 45 66 6d 74 20 28 00 00 00 fe ff 02 00 80 bb 00 00 "
      "00 65 04 00 06 00 18 00 16 00 18 00 03 00 00 00 01 00 00 00 00 00 10 00 80 00 00 aa "
      "00 38 9b 71 64 61 74 61 80 32 02 00 ";
  EXPECT_EQ(hex(sinks::wav_header(fmt(16, 2), 192000)), kStereo16);
  EXPECT_EQ(hex(sinks::wav_header(fmt(16, 6), 192000)), kSix16);
  EXPECT_EQ(hex(sinks::wav_header(fmt(24, 2), 144000)), kStereo24);
}

struct HeaderCase {
  const char* name;
  LpcmFormat format;
  std::optional<std::uint64_t> data_bytes;
  std::uint32_t tag, channels, rate, byte_rate, align, bits, valid_bits, mask;
  std::uint32_t riff_size, data_size;
};

constexpr std::uint32_t kFF = 0xFFFFFFFFu;

const HeaderCase kHeaderCases[] = {
    {"mono 16", fmt(16, 1), 1000, 1, 1, 48000, 96000, 2, 16, 0, 0, 1036, 1000},
    {"stereo 16 at 44.1 kHz", fmt(16, 2, 44100), 4000, 1, 2, 44100, 176400, 4, 16, 0, 0,
     4036, 4000},
    {"6 channels 16", fmt(16, 6), 1200, 0xFFFE, 6, 48000, 576000, 12, 16, 16, 0x3F, 1260,
     1200},
    {"stereo 24 at 96 kHz", fmt(24, 2, 96000), 600, 0xFFFE, 2, 96000, 576000, 6, 24, 24, 0x3,
     660, 600},
    {"stereo 20", fmt(20, 2), 600, 0xFFFE, 2, 48000, 288000, 6, 24, 20, 0x3, 660, 600},
    // Mono 24 bits is extensible too; its one channel is the front centre.
    {"mono 24, odd data: pad byte counted", fmt(24, 1), 33, 0xFFFE, 1, 48000, 144000, 3, 24,
     24, 0x4, 94, 33},
    // Over 48 kHz is extensible even for 16-bit stereo.
    {"stereo 16 at 96 kHz", fmt(16, 2, 96000), 0, 0xFFFE, 2, 96000, 384000, 4, 16, 16, 0x3,
     60, 0},
    {"8 channels 24", fmt(24, 8), 240, 0xFFFE, 8, 48000, 1152000, 24, 24, 24, 0x63F, 300, 240},
    {"unknown size (a pipe)", fmt(16, 2), std::nullopt, 1, 2, 48000, 192000, 4, 16, 0, 0, kFF,
     kFF},
    {"unknown size, extensible", fmt(24, 6), std::nullopt, 0xFFFE, 6, 48000, 864000, 18, 24,
     24, 0x3F, kFF, kFF},
    // 36 + data fits 32 bits just so; 2 more bytes and the RIFF size does not.
    {"largest RIFF size", fmt(16, 2), 0xFFFFFFFFull - 37, 1, 2, 48000, 192000, 4, 16, 0, 0,
     0xFFFFFFFEu, 0xFFFFFFDAu},
    {"RIFF size clamped", fmt(16, 2), 0xFFFFFFFFull - 35, 1, 2, 48000, 192000, 4, 16, 0, 0,
     kFF, 0xFFFFFFDCu},
    {"both clamped", fmt(24, 2), 0x100000000ull, 0xFFFE, 2, 48000, 288000, 6, 24, 24, 0x3, kFF,
     kFF},
    {"largest count", fmt(24, 2), ~0ull, 0xFFFE, 2, 48000, 288000, 6, 24, 24, 0x3, kFF, kFF},
};

void check_header_fields(const HeaderCase& c) {
  const std::string h = sinks::wav_header(c.format, c.data_bytes);
  const sinks::WavHeaderLayout layout = sinks::wav_header_layout(c.format);
  const bool ext = c.tag == 0xFFFE;
  ASSERT_EQ(h.size(), ext ? 68u : 44u);
  EXPECT_EQ(layout.size, h.size());
  EXPECT_EQ(h.substr(0, 4), "RIFF");
  EXPECT_EQ(le(h, 4, 4), c.riff_size);
  EXPECT_EQ(h.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(le(h, 16, 4), ext ? 40u : 16u);
  EXPECT_EQ(le(h, 20, 2), c.tag);
  EXPECT_EQ(le(h, 22, 2), c.channels);
  EXPECT_EQ(le(h, 24, 4), c.rate);
  EXPECT_EQ(le(h, 28, 4), c.byte_rate);
  EXPECT_EQ(le(h, 32, 2), c.align);
  EXPECT_EQ(le(h, 34, 2), c.bits);
  if (ext) {
    EXPECT_EQ(le(h, 36, 2), 22u);
    EXPECT_EQ(le(h, 38, 2), c.valid_bits);
    EXPECT_EQ(le(h, 40, 4), c.mask);
    EXPECT_EQ(hex(h.substr(44, 16)), "01 00 00 00 00 00 10 00 80 00 00 aa 00 38 9b 71 ");
  }
  EXPECT_EQ(h.substr(h.size() - 8, 4), "data");
  EXPECT_EQ(le(h, h.size() - 4, 4), c.data_size);
  EXPECT_EQ(layout.riff_size_offset, 4u);
  EXPECT_EQ(layout.data_size_offset, h.size() - 4);
}

TEST(WavHeader, Fields) {
  for (const HeaderCase& c : kHeaderCases) {
    SCOPED_TRACE(c.name);
    check_header_fields(c);
  }
}

// The channel mask of every channel count, as ffmpeg's decoder lays the channels out.
TEST(WavHeader, ChannelMaskOfEachCount) {
  const std::uint32_t kMask[9] = {0, 0x4, 0x3, 0xB, 0x107, 0x37, 0x3F, 0x70F, 0x63F};
  for (int channels = 1; channels <= 8; ++channels)
    EXPECT_EQ(le(sinks::wav_header(fmt(24, channels), 0), 40, 4), kMask[channels]) << channels;
}

// A writer that streams first and patches at the end: the final header differs from the
// streaming one in the two size fields only, where the layout says they are.
TEST(WavHeader, SizesArePatchedWhereTheLayoutSays) {
  for (const LpcmFormat& f : {fmt(16, 2), fmt(16, 6), fmt(20, 2), fmt(24, 1)}) {
    const sinks::WavHeaderLayout layout = sinks::wav_header_layout(f);
    std::string streamed = sinks::wav_header(f, std::nullopt);
    const std::string final_header = sinks::wav_header(f, 123456);
    ASSERT_EQ(streamed.size(), layout.size);
    ASSERT_EQ(final_header.size(), layout.size);
    for (const std::size_t at : {layout.riff_size_offset, layout.data_size_offset}) {
      EXPECT_EQ(le(streamed, at, 4), kFF);
      streamed.replace(at, 4, final_header, at, 4);
    }
    EXPECT_EQ(streamed, final_header);
    EXPECT_EQ(le(final_header, layout.data_size_offset, 4), 123456u);
  }
}

// Formats no LPCM header gives still get a header of the right size, and no crash.
TEST(WavHeader, OddFormatsGiveAHeaderOfTheSameForm) {
  for (const LpcmFormat& f : {fmt(28, 2), fmt(16, 0), fmt(16, 200), fmt(24, -3, -1)}) {
    const std::string h = sinks::wav_header(f, 10);
    EXPECT_EQ(h.size(), sinks::wav_header_layout(f).size);
    EXPECT_EQ(h.substr(h.size() - 8, 4), "data");
  }
}

}  // namespace
