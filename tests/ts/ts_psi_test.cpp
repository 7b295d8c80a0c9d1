// Program tables of transport streams (src/ts): the CRC, sections put back together from
// packet payloads, the PAT and the PMT, and what a PMT entry says a stream holds. Sections are
// built byte by byte here (their CRC from a one-bit-at-a-time model of the register), and the
// first packets of streams ffmpeg's muxer wrote (tests/data/ts, from tests/data/ts/make.sh)
// must read as ffprobe reads them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/stream_builder.h"
#include "psi/psi.h"

namespace {

using es::Kind;
using psi::SectionError;
using Span = std::span<const std::uint8_t>;

// ---- CRC -----------------------------------------------------------------------------------

// The register shifted one bit at a time, as the polynomial's definition reads.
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

Bytes with_crc(Bytes b) {
  const std::uint32_t crc = crc_model(b);
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(crc >> shift));
  return b;
}

// A long-form section: table_id | 1 0 11 section_length(12) | id(16) | 11 version(5)
// current_next(1) | section_number | last_section_number | body | CRC_32. section_length
// counts everything after itself: 5 header bytes, the body and the CRC.
Bytes long_section(int table_id, int id, const Bytes& body, int version = 0,
                   bool current_next = true, int section_number = 0, int last_section = 0) {
  const std::size_t length = 5 + body.size() + 4;
  Bytes b = {static_cast<std::uint8_t>(table_id),
             static_cast<std::uint8_t>(0xB0 | (length >> 8)),
             static_cast<std::uint8_t>(length & 0xFF),
             static_cast<std::uint8_t>(id >> 8),
             static_cast<std::uint8_t>(id & 0xFF),
             static_cast<std::uint8_t>(0xC0 | (version << 1) | (current_next ? 1 : 0)),
             static_cast<std::uint8_t>(section_number),
             static_cast<std::uint8_t>(last_section)};
  return with_crc(join({b, body}));
}

// The PAT ffmpeg writes for -mpegts_transport_stream_id 0x1234 -mpegts_service_id 7
// -mpegts_pmt_start_pid 0x1abc (tests/data/ts/mpeg2_mp2.ts, packet 2):
//   00 | b0 0d: 1 0 11, section_length 13 | 12 34: transport_stream_id | c1: version 0,
//   current | 00 00 | 00 07: program 7 | fa bc: 111, PID 0x1abc | b7 20 31 fe: CRC_32
const Bytes kFfmpegPat = {0x00, 0xB0, 0x0D, 0x12, 0x34, 0xC1, 0x00, 0x00,
                          0x00, 0x07, 0xFA, 0xBC, 0xB7, 0x20, 0x31, 0xFE};

TEST(Crc32, KnownValues) {
  const Bytes digits = bytes_of("123456789");
  EXPECT_EQ(psi::crc32_mpeg2(digits), 0x0376E6E7u);  // the published check value
  EXPECT_EQ(psi::crc32_mpeg2({}), 0xFFFFFFFFu);
  EXPECT_EQ(psi::crc32_mpeg2(Bytes{0x00}), 0x4E08BFB4u);
  const Bytes pat_body(kFfmpegPat.begin(), kFfmpegPat.end() - 4);
  EXPECT_EQ(psi::crc32_mpeg2(pat_body), 0xB72031FEu);  // what ffmpeg wrote after it
  EXPECT_EQ(psi::crc32_mpeg2(kFfmpegPat), 0u);
}

TEST(Crc32, AgreesWithTheBitModel) {
  std::mt19937 rng(12345);
  for (std::size_t n = 0; n < 300; ++n) {
    Bytes b(n);
    for (std::uint8_t& x : b) x = static_cast<std::uint8_t>(rng());
    ASSERT_EQ(psi::crc32_mpeg2(b), crc_model(b)) << n;
    ASSERT_EQ(psi::crc32_mpeg2(with_crc(b)), 0u) << n;
  }
}

TEST(Crc32, EverySingleBitFlipIsCaught) {
  EXPECT_TRUE(psi::section_crc_ok(kFfmpegPat));
  for (std::size_t bit = 0; bit < kFfmpegPat.size() * 8; ++bit) {
    Bytes b = kFfmpegPat;
    b[bit / 8] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8));
    EXPECT_FALSE(psi::section_crc_ok(b)) << bit;
  }
  // Fewer than the four CRC bytes is never a section, whatever the register says.
  EXPECT_FALSE(psi::section_crc_ok(Bytes{}));
  EXPECT_FALSE(psi::section_crc_ok(Bytes{0xFF, 0xFF, 0xFF}));
}

// ---- sections from packets -------------------------------------------------------------------

struct Step {
  bool unit_start = false;
  Bytes payload;
  bool reset_first = false;  // the caller saw a continuity problem before this packet
};

std::vector<Bytes> assemble(const std::vector<Step>& steps) {
  psi::SectionAssembler a;
  std::vector<Bytes> out;
  for (const Step& s : steps) {
    if (s.reset_first) a.reset();
    a.feed(s.payload, s.unit_start,
           [&](Span section) { out.emplace_back(section.begin(), section.end()); });
  }
  return out;
}

Bytes stuffing(std::size_t n) { return Bytes(n, 0xFF); }
Bytes slice(const Bytes& b, std::size_t from, std::size_t n) {
  if (from > b.size() || n > b.size() - from) throw std::out_of_range("slice past the fixture");
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
               b.begin() + static_cast<std::ptrdiff_t>(from + n));
}
Bytes pointer(std::size_t p) { return {static_cast<std::uint8_t>(p)}; }

// A private section of `body_bytes` counting bytes, 12 bytes more in all:
// table_id 0x40 | 1 0 11 section_length | 00 01 | c1 | 00 00 | body | CRC_32
Bytes private_section(std::size_t body_bytes, std::uint8_t first = 0) {
  return long_section(0x40, 0x0001, counting_bytes(body_bytes, first));
}

// A short-form section: table_id | 0 1 11 section_length(12) | data, no CRC.
Bytes short_section(int table_id, const Bytes& data) {
  Bytes b = {static_cast<std::uint8_t>(table_id),
             static_cast<std::uint8_t>(0x70 | (data.size() >> 8)),
             static_cast<std::uint8_t>(data.size() & 0xFF)};
  return join({b, data});
}

struct AssemblyCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<Bytes> want;
};

std::vector<AssemblyCase> assembly_cases() {
  const Bytes pat = kFfmpegPat;               // 16 bytes
  const Bytes big = private_section(505);     // 517 bytes: spans three packets
  const Bytes a = private_section(25, 0x10);  // 37 bytes
  const Bytes b = private_section(35, 0x80);  // 47 bytes
  const Bytes s0 = short_section(0x72, {});   // a 3-byte section: section_length 0
  const Bytes two = private_section(354);     // 366 bytes: two packets' payload exactly
  // Too long for a PAT: 1 0 11, section_length 1022 (0x3fe), one over the limit.
  const Bytes too_long_pat = {0x00, 0xB3, 0xFE, 0x12, 0x34};
  return {
      {"OneSectionThenStuffing", {{true, join({pointer(0), pat, stuffing(167)})}}, {pat}},
      {"SectionOverThreePackets",
       {{true, join({pointer(0), slice(big, 0, 183)})},
        {false, slice(big, 183, 184)},
        {false, join({slice(big, 367, 150), stuffing(34)})}},
       {big}},
      {"TwoSectionsInOnePacket", {{true, join({pointer(0), a, b, stuffing(100)})}}, {a, b}},
      {"ShortSectionsBackToBack", {{true, join({pointer(0), s0, s0, a})}}, {s0, s0, a}},
      // pointer_field 10: the first ten bytes end `a`, then `b` starts.
      {"PointerSkipsTheTailOfThePreviousSection",
       {{true, join({pointer(0), slice(a, 0, 27)})},
        {true, join({pointer(10), slice(a, 27, 10), b})}},
       {a, b}},
      // Joined in the middle: the bytes before the pointer belong to a section never seen.
      {"TailWithNothingInProgressIsIgnored",
       {{true, join({pointer(10), slice(a, 27, 10), b})}},
       {b}},
      {"ContinuationBeforeAnyStartIsIgnored",
       {{false, slice(big, 183, 184)}, {true, join({pointer(0), a})}},
       {a}},
      // The bytes before the pointer may only finish a section, never start one: `a` there is
      // not delivered, though it is whole.
      {"TailNeverStartsASection",
       {{true, join({pointer(0), slice(b, 0, 47)})}, {true, join({pointer(37), a, b})}},
       {b, b}},
      // The same when a section in progress ends inside them: what follows it up to the
      // pointer is not read as a section.
      {"TailAfterTheSectionEndIsNotASection",
       {{true, join({pointer(0), slice(a, 0, 30)})},
        {true, join({pointer(7 + 47), slice(a, 30, 7), b, a})}},
       {a, a}},
      // The section in progress wants 20 more bytes; the pointer gives it 5: it is dropped.
      {"TailTooShortDropsTheSection",
       {{true, join({pointer(0), slice(a, 0, 17)})},
        {true, join({pointer(5), slice(a, 17, 5), b})}},
       {b}},
      // pointer_field 200 in a 184-byte payload: the packet and the section in progress go.
      {"PointerPastTheEnd",
       {{true, join({pointer(0), slice(big, 0, 183)})},
        {true, join({pointer(200), slice(big, 183, 183)})},
        {false, slice(big, 366, 151)},
        {true, join({pointer(0), a})}},
       {a}},
      // A unit start whose pointer_field is all the rest of the payload: those bytes end the
      // section in progress (a 366-byte PMT over two packets, as some muxers cut it), and no
      // section starts after them.
      {"PointerToTheEndOfThePayload",
       {{true, join({pointer(0), slice(two, 0, 183)})},
        {true, join({pointer(183), slice(two, 183, 183)})}},
       {two}},
      {"EmptyUnitStartPayloadDropsTheSection",
       {{true, join({pointer(0), slice(a, 0, 20)})}, {true, {}}, {false, slice(a, 20, 17)}},
       {}},
      {"ResetDropsThePartialSection",
       {{true, join({pointer(0), slice(a, 0, 20)})},
        {false, slice(a, 20, 17), true},
        {true, join({pointer(0), b})}},
       {b}},
      // The three header bytes come in two packets.
      {"HeaderSplitAcrossPackets",
       {{true, join({pointer(0), slice(b, 0, 1)})}, {false, slice(b, 1, 46)}},
       {b}},
      {"HeaderSplitAfterTwoBytes",
       {{true, join({pointer(0), a, slice(b, 0, 2)})},
        {false, join({slice(b, 2, 45), stuffing(9)})}},
       {a, b}},
      // After a section ends in a packet without a unit start, whatever follows is stuffing.
      {"NoNewSectionWithoutUnitStart",
       {{true, join({pointer(0), slice(a, 0, 30)})}, {false, join({slice(a, 30, 7), b})}},
       {a}},
      {"StuffingRightAfterThePointer", {{true, join({pointer(0), stuffing(183)})}}, {}},
      {"StuffingEndsThePacket", {{true, join({pointer(0), a, stuffing(1), b})}}, {a}},
      // 1022 is too long for table_id 0x00: dropped, with the rest of its packet.
      {"TooLongForAPat",
       {{true, join({pointer(0), too_long_pat, a})}, {false, a}, {true, join({pointer(0), b})}},
       {b}},
  };
}

TEST(SectionAssembler, TableOfPacketSequences) {
  ASSERT_EQ(private_section(25).size(), 37u);  // the sizes the cases are cut by
  ASSERT_EQ(private_section(505).size(), 517u);
  for (const AssemblyCase& c : assembly_cases()) {
    SCOPED_TRACE(c.name);
    const std::vector<Bytes> got = assemble(c.steps);
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], c.want[i]) << i;
  }
}

TEST(SectionAssembler, LongestPrivateSectionOverManyPackets) {
  // section_length 4093: 4096 bytes in all, 23 packets.
  const Bytes longest = private_section(4093 - 9);
  ASSERT_EQ(longest.size(), psi::kMaxSectionBytes);
  std::vector<Step> steps = {{true, join({pointer(0), slice(longest, 0, 183)})}};
  for (std::size_t at = 183; at < longest.size(); at += 184) {
    steps.push_back({false, slice(longest, at, std::min<std::size_t>(184, longest.size() - at))});
  }
  const std::vector<Bytes> got = assemble(steps);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], longest);

  // One more (4094) is damage for a private table as well.
  Bytes over = {0x40, 0xBF, 0xFE};
  EXPECT_TRUE(assemble({{true, join({pointer(0), over, counting_bytes(180)})}}).empty());
}

// section_length against the limit of its table_id: after the three header bytes the
// assembler either waits for the rest of the section or has dropped it.
TEST(SectionAssembler, LengthLimitsByTableId) {
  struct Limit {
    int table_id;
    int section_length;
    bool waits;
  };
  const Limit cases[] = {
      {0x00, 1021, true},  {0x00, 1022, false}, {0x02, 1021, true}, {0x02, 0xFFF, false},
      {0x3F, 1022, false}, {0x40, 1022, true},  {0x40, 4093, true}, {0x40, 4094, false},
      {0xFE, 4093, true},  {0xFE, 4095, false}, {0x42, 0, false},
  };
  for (const Limit& c : cases) {
    psi::SectionAssembler a;
    int sections = 0;
    // table_id | 1 0 11 section_length(12), then one byte of the rest (none for length 0)
    const Bytes start = {0x00, static_cast<std::uint8_t>(c.table_id),
                         static_cast<std::uint8_t>(0xB0 | (c.section_length >> 8)),
                         static_cast<std::uint8_t>(c.section_length & 0xFF)};
    a.feed(start, true, [&](Span) { ++sections; });
    EXPECT_EQ(a.in_section(), c.waits) << c.table_id << " " << c.section_length;
    EXPECT_EQ(sections, c.section_length == 0 ? 1 : 0) << c.table_id;
  }
}

// Cuts `sections` (one after another) into packets of random payload sizes, as a muxer does:
// a packet in which a section starts gets the unit start and a pointer to the first such
// start; a packet without it that reaches a section's start is filled up with stuffing
// instead, and so is the last packet.
std::vector<Step> packetize(const std::vector<Bytes>& sections, std::mt19937& rng) {
  Bytes all;
  std::vector<std::size_t> starts;
  for (const Bytes& s : sections) {
    starts.push_back(all.size());
    all.insert(all.end(), s.begin(), s.end());
  }
  std::vector<Step> steps;
  std::size_t pos = 0;
  std::size_t next_start = 0;  // index into `starts`
  while (pos < all.size()) {
    const std::size_t size = 1 + rng() % 184;  // what the adaptation field leaves
    while (next_start < starts.size() && starts[next_start] < pos) ++next_start;
    const bool starts_here =
        size >= 2 && next_start < starts.size() && starts[next_start] < pos + size - 1;
    Step step;
    step.unit_start = starts_here;
    std::size_t room = size;
    std::size_t take = 0;
    if (starts_here) {
      step.payload.push_back(static_cast<std::uint8_t>(starts[next_start] - pos));
      --room;
      take = std::min(room, all.size() - pos);
    } else {
      // No section may start in a packet without the unit start: stuffing before it instead.
      const std::size_t limit = next_start < starts.size() ? starts[next_start] : all.size();
      take = std::min(room, limit - pos);
    }
    step.payload.insert(step.payload.end(), all.begin() + static_cast<std::ptrdiff_t>(pos),
                        all.begin() + static_cast<std::ptrdiff_t>(pos + take));
    pos += take;
    step.payload.resize(step.payload.size() + room - take, 0xFF);
    steps.push_back(step);
  }
  return steps;
}

std::uint32_t test_seed() {
  if (const char* text = std::getenv("KAVOTRIN_SEED"))
    return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10));
  return std::random_device{}();
}

TEST(SectionAssembler, AnyCuttingIntoPacketsGivesTheSectionsBack) {
  const std::uint32_t seed = test_seed();
  std::cout << "KAVOTRIN_SEED=" << seed << '\n';
  std::mt19937 rng(seed);
  for (int round = 0; round < 300; ++round) {
    std::vector<Bytes> sections;
    const int count = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < count; ++i) {
      const int shape = static_cast<int>(rng() % 4);
      if (shape == 0) sections.push_back(short_section(0x72, counting_bytes(rng() % 4)));
      if (shape == 1) sections.push_back(private_section(rng() % 40));
      if (shape == 2) sections.push_back(private_section(rng() % 1200));
      if (shape == 3) sections.push_back(kFfmpegPat);
    }
    ASSERT_EQ(assemble(packetize(sections, rng)), sections)
        << "seed " << seed << " round " << round;
  }
}

// Random payloads: every section handed over is as long as its own section_length says and
// within the limits, and every call returns.
TEST(SectionAssembler, GarbageGivesOnlyWellFormedLengths) {
  const std::uint32_t seed = test_seed();
  std::mt19937 rng(seed);
  psi::SectionAssembler a;
  std::size_t delivered = 0;
  for (int packet = 0; packet < 20000; ++packet) {
    Bytes payload(rng() % 185);
    for (std::uint8_t& x : payload) {
      // Mostly small values, so that pointers and lengths land inside the payload.
      x = static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() : rng() % 16);
    }
    if (rng() % 50 == 0) a.reset();
    a.feed(payload, rng() % 2 == 0, [&](Span s) {
      ++delivered;
      ASSERT_GE(s.size(), 3u);
      const std::size_t length = ((s[1] & 0x0Fu) << 8) | s[2];
      ASSERT_EQ(s.size(), 3 + length) << "seed " << seed;
      ASSERT_LE(length, s[0] < 0x40 ? 1021u : 4093u) << "seed " << seed;
    });
  }
  EXPECT_GT(delivered, 0u) << "seed " << seed;  // the garbage did reach the handler
}

// ---- PAT -------------------------------------------------------------------------------------

struct PatCase {
  const char* name;
  Bytes section;
  SectionError error;
  psi::Pat want;  // when error is none
};

std::vector<PatCase> pat_cases() {
  // 00 | b0 15: 1 0 11, length 21 | 00 2a: ts id 42 | cb: 11 00101 1, version 5 | 00 01:
  // section 0 of 1 | 00 00 e0 10: program 0, network PID 0x10 | 00 01 e1 00: program 1 at
  // 0x100 | ff ff ff ff: program 65535 at 0x1fff (reserved bits 111) | CRC
  const Bytes three = long_section(
      0x00, 42, {0x00, 0x00, 0xE0, 0x10, 0x00, 0x01, 0xE1, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, 5, true,
      0, 1);
  Bytes flipped = three;
  flipped[9] ^= 0x01;  // program 0 -> 1, CRC left as it was
  Bytes short_form = kFfmpegPat;
  short_form[1] &= 0x7F;  // section_syntax_indicator 0
  // section_length 10 with a body of 1 byte: not a whole entry.
  const Bytes odd_body = long_section(0x00, 1, {0x00});
  // section_length 8: one byte short of header and CRC.
  const Bytes too_short = with_crc({0x00, 0xB0, 0x08, 0x00, 0x01, 0xC1, 0x00});
  return {
      {"Ffmpeg", kFfmpegPat, SectionError::none, {0x1234, 0, true, 0, 0, {{7, 0x1ABC}}}},
      {"NetworkPidAndTwoPrograms",
       three,
       SectionError::none,
       {42, 5, true, 0, 1, {{0, 0x10}, {1, 0x100}, {65535, 0x1FFF}}}},
      {"NextVersionNoPrograms",
       long_section(0x00, 9, {}, 31, false),
       SectionError::none,
       {9, 31, false, 0, 0, {}}},
      {"BytesAfterTheSectionIgnored",
       join({kFfmpegPat, stuffing(5)}),
       SectionError::none,
       {0x1234, 0, true, 0, 0, {{7, 0x1ABC}}}},
      {"CrcFlip", flipped, SectionError::bad_crc, {}},
      {"APmtIsNotAPat",
       long_section(0x02, 1, {0xE1, 0x00, 0xF0, 0x00}),
       SectionError::wrong_table,
       {}},
      {"ShortForm", short_form, SectionError::not_long_form, {}},
      {"CutShort", slice(kFfmpegPat, 0, 15), SectionError::bad_length, {}},
      {"OnlyTwoBytes", slice(kFfmpegPat, 0, 2), SectionError::bad_length, {}},
      {"LengthBelowHeaderAndCrc", too_short, SectionError::bad_length, {}},
      {"PartEntry", odd_body, SectionError::bad_body, {}},
  };
}

TEST(Pat, TableOfSections) {
  for (const PatCase& c : pat_cases()) {
    SCOPED_TRACE(c.name);
    SectionError why = SectionError::bad_body;
    const std::optional<psi::Pat> got = psi::parse_pat(c.section, &why);
    EXPECT_EQ(why, c.error);
    ASSERT_EQ(got.has_value(), c.error == SectionError::none);
    EXPECT_EQ(psi::parse_pat(c.section).has_value(), got.has_value());  // `why` left out
    if (!got) continue;
    EXPECT_EQ(got->transport_stream_id, c.want.transport_stream_id);
    EXPECT_EQ(got->version, c.want.version);
    EXPECT_EQ(got->current_next, c.want.current_next);
    EXPECT_EQ(got->section_number, c.want.section_number);
    EXPECT_EQ(got->last_section_number, c.want.last_section_number);
    EXPECT_EQ(got->programs, c.want.programs);
  }
}

// ---- PMT -------------------------------------------------------------------------------------

Bytes es_entry(int stream_type, int pid, const Bytes& descriptors) {
  // stream_type | 111 elementary_PID(13) | 1111 ES_info_length(12) | descriptors
  Bytes b = {static_cast<std::uint8_t>(stream_type), static_cast<std::uint8_t>(0xE0 | (pid >> 8)),
             static_cast<std::uint8_t>(pid & 0xFF),
             static_cast<std::uint8_t>(0xF0 | (descriptors.size() >> 8)),
             static_cast<std::uint8_t>(descriptors.size() & 0xFF)};
  return join({b, descriptors});
}

// 111 PCR_PID(13) | 1111 program_info_length(12) | program descriptors | entries
Bytes pmt_body(int pcr_pid, const Bytes& program_info, const Bytes& entries) {
  Bytes b = {static_cast<std::uint8_t>(0xE0 | (pcr_pid >> 8)),
             static_cast<std::uint8_t>(pcr_pid & 0xFF),
             static_cast<std::uint8_t>(0xF0 | (program_info.size() >> 8)),
             static_cast<std::uint8_t>(program_info.size() & 0xFF)};
  return join({b, program_info, entries});
}

// tag | length | contents
Bytes descriptor(int tag, const Bytes& contents) {
  return join(
      {{static_cast<std::uint8_t>(tag), static_cast<std::uint8_t>(contents.size())}, contents});
}
// ISO 639 language descriptor: 0a | 04 | three code bytes | audio_type
Bytes language(const std::string& code, int audio_type = 0) {
  return descriptor(0x0A, join({bytes_of(code), {static_cast<std::uint8_t>(audio_type)}}));
}
Bytes registration(const std::string& four) { return descriptor(0x05, bytes_of(four)); }
// AC-3 descriptor 6a | 01 | 00: no optional fields.
const Bytes kAc3Descriptor = {0x6A, 0x01, 0x00};

struct PmtCase {
  const char* name;
  Bytes section;
  SectionError error;
  psi::Pmt want;  // when error is none
};

psi::PmtStream stream(int type, int pid, std::string lang = "") {
  psi::PmtStream s;
  s.stream_type = type;
  s.pid = pid;
  s.language = std::move(lang);
  return s;
}

std::vector<PmtCase> pmt_cases() {
  // 02 | b0 LL | 00 01: program 1 | c3: version 1, current | 00 00 |
  // e1 00: PCR_PID 0x100 | f0 00: no program descriptors |
  // 02 e1 00 f0 00: MPEG-2 video at 0x100, no descriptors |
  // 06 e1 01 f0 09: private data at 0x101, 9 descriptor bytes:
  //   6a 01 00: AC-3 | 0a 04 65 2f 67 00: language "e/g", audio_type 0
  // CRC
  const Bytes ac3 =
      long_section(0x02, 1,
                   pmt_body(0x100, {},
                            join({es_entry(0x02, 0x100, {}),
                                  es_entry(0x06, 0x101, join({kAc3Descriptor, language("e/g")}))})),
                   1);
  psi::PmtStream ac3_stream = stream(0x06, 0x101, "e/g");
  ac3_stream.ac3 = true;

  // Registration "HDMV" among the program descriptors: 05 04 48 44 4d 56, then 88 02 xx xx
  // (another descriptor, skipped). The stream: 0x86 at 0x1011, registration "DTS2" and a
  // language whose first byte is a control character.
  const Bytes hdmv =
      long_section(0x02, 0x0123,
                   pmt_body(0x1011, join({registration("HDMV"), descriptor(0x88, {0x01, 0x02})}),
                            es_entry(0x86, 0x1011,
                                     join({registration("DTS2"), language("\x01"
                                                                          "ab")}))),
                   0);
  psi::PmtStream dts_stream = stream(0x86, 0x1011,
                                    "\x01"
                                    "ab");
  dts_stream.dts = true;
  dts_stream.registration = psi::fourcc("DTS2");

  // Subtitles and teletext: 59 08 "deu" 10 00 01 00 01 | 56 05 "fin" 09 00. A language
  // descriptor of two bytes is no language; the first one with three is taken, not the later
  // "swe", nor the subtitling descriptor's; without one, the teletext entry's language is.
  const Bytes dvb = long_section(
      0x02, 2,
      pmt_body(
          0x1FFF, {},
          join(
              {es_entry(0x06, 0x30,
                        join({descriptor(0x0A, bytes_of("xy")), language("nor", 1), language("swe"),
                              descriptor(
                                  0x59, join({bytes_of("deu"), {0x10, 0x00, 0x01, 0x00, 0x01}}))})),
               es_entry(0x06, 0x31, descriptor(0x56, join({bytes_of("fin"), {0x09, 0x00}})))})));
  psi::PmtStream subtitle = stream(0x06, 0x30, "nor");
  subtitle.dvb_subtitle = true;
  psi::PmtStream teletext = stream(0x06, 0x31, "fin");
  teletext.teletext = true;

  // A descriptor that claims 9 bytes where 5 are left ends the stream's descriptors: the
  // AC-3 descriptor before it counts, the language inside it does not; the next stream is
  // read as usual.
  const Bytes overrun = long_section(
      0x02, 3,
      pmt_body(0x100, {},
               join({es_entry(0x06, 0x101,
                              join({kAc3Descriptor, {0x0A, 0x09}, bytes_of("eng"), {0x00}})),
                     es_entry(0x87, 0x102, {})})));
  psi::PmtStream overrun_stream = stream(0x06, 0x101);
  overrun_stream.ac3 = true;
  psi::PmtStream eac3_stream = stream(0x87, 0x102);
  eac3_stream.eac3 = true;

  // ES_info_length 0x0ff (255) in the last entry, with 3 bytes left.
  Bytes es_too_long = join({es_entry(0x03, 0x200, {}), {0x04, 0xE2, 0x01, 0xF0, 0xFF, 1, 2, 3}});
  // program_info_length 0x0ff with nothing after.
  const Bytes info_too_long = {0xE1, 0x00, 0xF0, 0xFF};
  // A whole entry, then three bytes that cannot be one.
  const Bytes trailing = join({pmt_body(0x100, {}, es_entry(0x1B, 0x100, {})), {0x0F, 0xE1, 0x01}});
  Bytes flipped = ac3;
  flipped[20] ^= 0x40;

  return {
      {"Ac3DescriptorAndOddLanguage",
       ac3,
       SectionError::none,
       {1, 1, true, 0x100, 0, {stream(0x02, 0x100), ac3_stream}}},
      {"BlurayRegistrationAndDts",
       hdmv,
       SectionError::none,
       {0x0123, 0, true, 0x1011, psi::fourcc("HDMV"), {dts_stream}}},
      {"SubtitlesTeletextAndTheFirstLanguage",
       dvb,
       SectionError::none,
       {2, 0, true, 0x1FFF, 0, {subtitle, teletext}}},
      {"DescriptorOverrunEndsOnlyItsLoop",
       overrun,
       SectionError::none,
       {3, 0, true, 0x100, 0, {overrun_stream, eac3_stream}}},
      {"NoStreams",
       long_section(0x02, 4, pmt_body(0x1FFF, {}, {})),
       SectionError::none,
       {4, 0, true, 0x1FFF, 0, {}}},
      {"EsInfoPastTheEnd",
       long_section(0x02, 5, pmt_body(0x100, {}, es_too_long)),
       SectionError::bad_body,
       {}},
      {"ProgramInfoPastTheEnd", long_section(0x02, 6, info_too_long), SectionError::bad_body, {}},
      {"PartEntryAtTheEnd", long_section(0x02, 7, trailing), SectionError::bad_body, {}},
      {"NoRoomForPcrPid", long_section(0x02, 8, {0xE1, 0x00}), SectionError::bad_length, {}},
      {"CrcFlip", flipped, SectionError::bad_crc, {}},
      {"APatIsNotAPmt", kFfmpegPat, SectionError::wrong_table, {}},
      {"CutInsideTheCrc", slice(ac3, 0, ac3.size() - 1), SectionError::bad_length, {}},
  };
}

void expect_stream(const psi::PmtStream& got, const psi::PmtStream& want) {
  EXPECT_EQ(got.stream_type, want.stream_type);
  EXPECT_EQ(got.pid, want.pid);
  EXPECT_EQ(got.language, want.language);
  EXPECT_EQ(got.ac3, want.ac3);
  EXPECT_EQ(got.eac3, want.eac3);
  EXPECT_EQ(got.dts, want.dts);
  EXPECT_EQ(got.dvb_subtitle, want.dvb_subtitle);
  EXPECT_EQ(got.teletext, want.teletext);
  EXPECT_EQ(got.registration, want.registration);
}

TEST(Pmt, TableOfSections) {
  for (const PmtCase& c : pmt_cases()) {
    SCOPED_TRACE(c.name);
    SectionError why = SectionError::bad_crc;
    const std::optional<psi::Pmt> got = psi::parse_pmt(c.section, &why);
    EXPECT_EQ(why, c.error);
    ASSERT_EQ(got.has_value(), c.error == SectionError::none);
    if (!got) continue;
    EXPECT_EQ(got->program_number, c.want.program_number);
    EXPECT_EQ(got->version, c.want.version);
    EXPECT_EQ(got->current_next, c.want.current_next);
    EXPECT_EQ(got->pcr_pid, c.want.pcr_pid);
    EXPECT_EQ(got->registration, c.want.registration);
    ASSERT_EQ(got->streams.size(), c.want.streams.size());
    for (std::size_t i = 0; i < got->streams.size(); ++i) {
      SCOPED_TRACE(i);
      expect_stream(got->streams[i], c.want.streams[i]);
    }
  }
}

// Every cut of a valid PMT is refused as too short, never read past.
TEST(Pmt, EveryCutIsBadLength) {
  const Bytes section = pmt_cases()[0].section;
  for (std::size_t n = 0; n < section.size(); ++n) {
    SectionError why = SectionError::none;
    EXPECT_FALSE(psi::parse_pmt(slice(section, 0, n), &why)) << n;
    EXPECT_EQ(why, SectionError::bad_length) << n;
  }
}

// ---- classify ------------------------------------------------------------------------------

struct ClassifyCase {
  const char* name;
  psi::PmtStream stream;
  std::uint32_t program_registration;
  Kind kind;
  const char* codec;
  const char* extension;
};

psi::PmtStream flagged(int type, bool psi::PmtStream::*flag, std::uint32_t reg = 0) {
  psi::PmtStream s = stream(type, 0x100);
  if (flag) s.*flag = true;
  s.registration = reg;
  return s;
}

std::vector<ClassifyCase> classify_cases() {
  using S = psi::PmtStream;
  const std::uint32_t hdmv = psi::fourcc("HDMV");
  return {
      {"Mpeg1Video", stream(0x01, 1), 0, Kind::video, "mpeg1video", "m1v"},
      {"Mpeg2Video", stream(0x02, 1), 0, Kind::video, "mpeg2video", "m2v"},
      {"Mpeg1Audio", stream(0x03, 1), 0, Kind::audio, "mp2", "mp2"},
      {"Mpeg2Audio", stream(0x04, 1), 0, Kind::audio, "mp2", "mp2"},
      {"Adts", stream(0x0F, 1), 0, Kind::audio, "aac", "aac"},
      {"Mpeg4Video", stream(0x10, 1), 0, Kind::video, "mpeg4", "m4v"},
      {"Latm", stream(0x11, 1), 0, Kind::audio, "aac_latm", "latm"},
      {"H264", stream(0x1B, 1), 0, Kind::video, "h264", "h264"},
      {"Hevc", stream(0x24, 1), 0, Kind::video, "hevc", "hevc"},
      {"Vc1", stream(0xEA, 1), 0, Kind::video, "vc1", "bin"},
      {"AtscAc3", flagged(0x81, &S::ac3), 0, Kind::audio, "ac3", "ac3"},
      {"AtscEac3", flagged(0x87, &S::eac3), 0, Kind::audio, "eac3", "eac3"},
      // Outside a Blu-ray program only 0x8a is DTS; 0x86 is SCTE-35, 0x82 and 0x85 unknown
      // (the payload tells).
      {"Dts8a", stream(0x8A, 1), 0, Kind::audio, "dts", "dts"},
      {"Scte35", stream(0x86, 1), 0, Kind::data, "scte_35", "bin"},
      {"Private82", stream(0x82, 1), 0, Kind::data, nullptr, "bin"},
      {"Private85", stream(0x85, 1), 0, Kind::data, nullptr, "bin"},
      {"BlurayDts82", stream(0x82, 1), psi::fourcc("HDMV"), Kind::audio, "dts", "dts"},
      {"BlurayDtsHd85", stream(0x85, 1), psi::fourcc("HDMV"), Kind::audio, "dts", "dts"},
      {"BlurayDtsHdMa86", stream(0x86, 1), psi::fourcc("HDMV"), Kind::audio, "dts", "dts"},
      {"PrivateAc3", flagged(0x06, &S::ac3), 0, Kind::audio, "ac3", "ac3"},
      {"PrivateEac3", flagged(0x06, &S::eac3), 0, Kind::audio, "eac3", "eac3"},
      {"PrivateDts", flagged(0x06, &S::dts), 0, Kind::audio, "dts", "dts"},
      {"DvbSubtitle", flagged(0x06, &S::dvb_subtitle), 0, Kind::subtitle, "dvb_subtitle", "dvbsub"},
      {"Teletext", flagged(0x06, &S::teletext), 0, Kind::subtitle, "dvb_teletext", "teletext"},
      {"PrivateNothing", stream(0x06, 1), 0, Kind::data, nullptr, "bin"},
      // The stream_type decides before any descriptor.
      {"TypeBeforeFlags", flagged(0x1B, &S::ac3), 0, Kind::video, "h264", "h264"},
      {"Ac3BeforeTeletext",
       [] {
         S s = flagged(0x06, &S::teletext);
         s.ac3 = true;
         return s;
       }(),
       0, Kind::audio, "ac3", "ac3"},
      {"PrivateSectionsStayData", flagged(0x05, &S::ac3), 0, Kind::data, nullptr, "bin"},
      {"UnknownTypeWithFlag", flagged(0xC1, &S::eac3), 0, Kind::audio, "eac3", "eac3"},
      {"UnknownType", stream(0x7F, 1), 0, Kind::data, nullptr, "bin"},
      {"RegistrationHevc", flagged(0x06, nullptr, psi::fourcc("HEVC")), 0, Kind::video, "hevc",
       "hevc"},
      {"RegistrationKlv", flagged(0x15, nullptr, psi::fourcc("KLVA")), 0, Kind::data, "smpte_klv",
       "bin"},
      {"RegistrationUnknown", flagged(0x06, nullptr, psi::fourcc("ABCD")), 0, Kind::data, nullptr,
       "bin"},
      // Blu-ray types count only in a program registered as such.
      {"BlurayPcm", stream(0x80, 1), hdmv, Kind::audio, "pcm_bluray", "bin"},
      {"BlurayTrueHd", stream(0x83, 1), hdmv, Kind::audio, "truehd", "thd"},
      {"BlurayEac3", stream(0x84, 1), psi::fourcc("HDPR"), Kind::audio, "eac3", "eac3"},
      {"BlurayPgs", stream(0x90, 1), hdmv, Kind::subtitle, "hdmv_pgs_subtitle", "sup"},
      {"BlurayAc3", stream(0x81, 1), hdmv, Kind::audio, "ac3", "ac3"},
      {"Type84WithoutBluray", stream(0x84, 1), 0, Kind::data, nullptr, "bin"},
      {"Type90WithoutBluray", stream(0x90, 1), psi::fourcc("CUEI"), Kind::data, nullptr, "bin"},
  };
}

TEST(Classify, TableOfStreams) {
  for (const ClassifyCase& c : classify_cases()) {
    SCOPED_TRACE(c.name);
    const es::StreamInfo info = psi::classify(c.stream, c.program_registration);
    EXPECT_EQ(info.kind, c.kind);
    if (c.codec == nullptr) {
      EXPECT_EQ(info.codec, es::Codec::unknown);
    } else {
      ASSERT_NE(info.codec, es::Codec::unknown);
      EXPECT_STREQ(es::codec_name(info.codec), c.codec);
    }
    EXPECT_STREQ(info.extension, c.extension);
    EXPECT_EQ(info.facts.sample_rate, 0);
    EXPECT_EQ(info.facts.width, 0);
  }
}

TEST(FileLanguage, OnlyThreeAsciiLetters) {
  const std::pair<std::string, std::string> cases[] = {
      {"eng", "eng"},
      {"Ger", "ger"},
      {"FRE", "fre"},
      {"zZa", "zza"},
      {"e/g", ""},
      {"\x01"
       "ab",
       ""},
      {"ab", ""},
      {"engl", ""},
      {"", ""},
      {"en ", ""},
      {"e1g", ""},
      {std::string("e\0g", 3), ""},
      {"\xC3\xA9n", ""},
      {"@[`", ""},
      {"{ab", ""},
  };
  for (const auto& [raw, want] : cases) EXPECT_EQ(psi::file_language(raw), want) << raw;
}

// ---- streams ffmpeg wrote ------------------------------------------------------------------

Bytes read_ts_fixture(const std::string& name) {
  std::ifstream file(std::string(KAVOTRIN_SOURCE_DIR "/tests/data/ts/") + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), {});
}

struct ProbedStream {
  int pid;
  int stream_type;
  const char* codec;  // ffprobe's codec_name
  Kind kind;          // ffprobe's codec_type
  const char* language;
};

struct ProbedFile {
  const char* file;
  int transport_stream_id;  // what the muxer was told (ffprobe does not show it)
  int program_number;       // ffprobe: program_num
  int pmt_pid;
  int pcr_pid;
  std::vector<ProbedStream> streams;  // stream_type is ffprobe's codec_tag, where it is one
};

// What `ffprobe -show_programs -show_streams` says of the whole streams (make.sh prints it).
// Where a registration descriptor is present ffprobe shows it as codec_tag instead; the
// stream_type here is then the one the muxer writes for the codec.
const ProbedFile kProbed[] = {
    {"mpeg2_mp2.ts",
     0x1234,
     7,
     6844,
     291,
     {{0x123, 0x02, "mpeg2video", Kind::video, ""}, {0x124, 0x03, "mp2", Kind::audio, "eng"}}},
    {"system_b.ts",
     1,
     1,
     4096,
     256,
     {{0x100, 0x1B, "h264", Kind::video, ""},
      {0x101, 0x06, "ac3", Kind::audio, "fre"},
      {0x102, 0x06, "eac3", Kind::audio, "Ger"},
      {0x103, 0x0F, "aac", Kind::audio, ""}}},
    {"hevc_ac3.ts",
     1,
     1,
     4096,
     256,
     {{0x100, 0x24, "hevc", Kind::video, ""},
      {0x101, 0x81, "ac3", Kind::audio, ""},
      {0x102, 0x87, "eac3", Kind::audio, ""}}},
};

// The sections of one PID in 188-byte packets: sync 0x47 | TEI(1) PUSI(1) priority(1)
// PID(13) | scrambling(2) adaptation_field_control(2) continuity_counter(4) | [adaptation
// field: length(8) ...] | payload.
std::vector<Bytes> sections_on(const Bytes& stream, int pid) {
  psi::SectionAssembler a;
  std::vector<Bytes> out;
  for (std::size_t at = 0; at + 188 <= stream.size(); at += 188) {
    const Span p(stream.data() + at, 188);
    EXPECT_EQ(p[0], 0x47);
    if ((((p[1] & 0x1F) << 8) | p[2]) != pid || (p[3] & 0x10) == 0) continue;
    std::size_t start = 4;
    if (p[3] & 0x20) start += 1 + p[4];
    if (start > 188) continue;
    a.feed(p.subspan(start), (p[1] & 0x40) != 0,
           [&](Span s) { out.emplace_back(s.begin(), s.end()); });
  }
  return out;
}

TEST(FfmpegStreams, TablesAgreeWithFfprobe) {
  for (const ProbedFile& f : kProbed) {
    SCOPED_TRACE(f.file);
    const Bytes stream = read_ts_fixture(f.file);
    ASSERT_EQ(stream.size(), 3 * 188u);

    const std::vector<Bytes> pats = sections_on(stream, 0x0000);
    ASSERT_EQ(pats.size(), 1u);
    SectionError why = SectionError::bad_body;
    const std::optional<psi::Pat> pat = psi::parse_pat(pats[0], &why);
    ASSERT_TRUE(pat);
    EXPECT_EQ(why, SectionError::none);
    EXPECT_EQ(pat->transport_stream_id, f.transport_stream_id);
    EXPECT_EQ(pat->version, 0);
    EXPECT_TRUE(pat->current_next);
    ASSERT_EQ(pat->programs.size(), 1u);
    EXPECT_EQ(pat->programs[0], std::make_pair(f.program_number, f.pmt_pid));

    const std::vector<Bytes> pmts = sections_on(stream, f.pmt_pid);
    ASSERT_EQ(pmts.size(), 1u);
    const std::optional<psi::Pmt> pmt = psi::parse_pmt(pmts[0], &why);
    ASSERT_TRUE(pmt);
    EXPECT_EQ(pmt->program_number, f.program_number);
    EXPECT_EQ(pmt->pcr_pid, f.pcr_pid);
    EXPECT_TRUE(pmt->current_next);
    ASSERT_EQ(pmt->streams.size(), f.streams.size());
    for (std::size_t i = 0; i < f.streams.size(); ++i) {
      const ProbedStream& want = f.streams[i];
      const psi::PmtStream& got = pmt->streams[i];
      SCOPED_TRACE(want.codec);
      EXPECT_EQ(got.pid, want.pid);
      EXPECT_EQ(got.stream_type, want.stream_type);
      EXPECT_EQ(got.language, want.language);
      const es::StreamInfo info = psi::classify(got, pmt->registration);
      EXPECT_EQ(info.kind, want.kind);
      ASSERT_NE(info.codec, es::Codec::unknown);
      EXPECT_STREQ(es::codec_name(info.codec), want.codec);
    }
    // The service table on PID 0x11 is a table the readers refuse by its table_id (0x42).
    const std::vector<Bytes> sdts = sections_on(stream, 0x0011);
    ASSERT_EQ(sdts.size(), 1u);
    EXPECT_TRUE(psi::section_crc_ok(sdts[0]));
    EXPECT_FALSE(psi::parse_pat(sdts[0], &why));
    EXPECT_EQ(why, SectionError::wrong_table);
  }
}

}  // namespace
