#include "bitreader/bit_reader.h"
#include "common/output_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/fatal_error.h"
#include "support/literal_bit_reader.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// One step of a script run against a reader. `n` is the width or count; results go to a log.
// kPeek and kLookAhead are the reader's alone (the model has neither), and kLookAhead comes
// first in a script if at all.
enum class OpKind { kShow, kFlush, kGet, kOneBit, kAlign, kCopy, kSkip, kPeek, kLookAhead };
struct Op {
  OpKind kind;
  std::uint64_t n = 0;
};

// What a script did: every value it returned, every byte it copied or peeked at, and how it
// ended.
struct Outcome {
  std::vector<std::uint32_t> values;
  std::string copied;
  std::optional<std::uint64_t> end_position;  // set when the run ended at the end of input
  std::vector<std::vector<std::uint8_t>> peeked;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  os << "values:";
  for (auto v : o.values) os << ' ' << std::hex << v << std::dec;
  os << " copied:" << o.copied.size() << " peeks:" << o.peeked.size() << " end:";
  if (o.end_position) {
    os << *o.end_position;
  } else {
    os << "none";
  }
  return os;
}

// Runs `ops` on `r`. `copy` and `skip` are the two byte-run operations, which the reader
// does in bulk and the model one get_bits(8) at a time.
template <typename Reader, typename Copy, typename Skip>
void run_ops(Reader& r, const std::vector<Op>& ops, Outcome& o, Copy copy, Skip skip) {
  r.bit_reader_init();
  for (const Op& op : ops) {
    switch (op.kind) {
      case OpKind::kShow:
        o.values.push_back(r.show_bits(static_cast<int>(op.n)));
        break;
      case OpKind::kFlush:
        r.flush_bits(op.n);
        break;
      case OpKind::kGet:
        o.values.push_back(r.get_bits(static_cast<int>(op.n)));
        break;
      case OpKind::kOneBit:
        o.values.push_back(r.get_one_bit());
        break;
      case OpKind::kAlign:
        r.byte_align();
        break;
      case OpKind::kCopy:
        copy(op.n);
        break;
      case OpKind::kSkip:
        skip(op.n);
        break;
      case OpKind::kPeek:
        if constexpr (requires { r.peek_ahead(std::size_t{1}); }) {
          const std::span<const std::uint8_t> seen = r.peek_ahead(op.n);
          o.peeked.emplace_back(seen.begin(), seen.end());
        }
        break;
      case OpKind::kLookAhead:
        if constexpr (requires { r.look_ahead(std::size_t{1}); }) {
          r.look_ahead(op.n);
          const std::span<const std::uint8_t> seen = r.peek_bytes(op.n);
          o.peeked.emplace_back(seen.begin(), seen.end());
          o.values.push_back(static_cast<std::uint32_t>(r.real_bytes_ahead()));
        }
        break;
    }
  }
}

// `capacity` 0: the default reader; else a reader of reads that size whose buffer is sized to
// the input, as for an input held in memory.
Outcome run_real(const Bytes& input, const std::vector<Op>& ops, std::size_t max_read = SIZE_MAX,
                 std::size_t capacity = 0) {
  InputFile in = InputFile::from_memory(input, max_read);
  BitReader r = capacity == 0 ? BitReader(in) : BitReader(in, capacity, input.size());
  Outcome o;
  OutputFile sink("video", "(memory)");
  sink.attach_memory(&o.copied);
  try {
    run_ops(
        r, ops, o,
        [&](std::uint64_t n) {
          // As a plain output does it: the runs lent, kept until the reader refills.
          r.read_payload(n, [&](const std::uint8_t* data, std::size_t size) {
            r.keep(sink);
            sink.write_borrowed(data, size);
          });
        },
        [&](std::uint64_t n) { r.skip_payload(n); });
  } catch (const FatalError& e) {
    unsigned long long pos = 0;
    char tail[8] = {};
    EXPECT_EQ(std::sscanf(e.message.c_str(), "pos=%llu\n%7s", &pos, tail), 2) << e.message;
    EXPECT_EQ(e.message, "pos=" + std::to_string(pos) + "\nEOF\n");
    o.end_position = pos;
  }
  sink.flush();
  return o;
}

Outcome run_literal(const Bytes& input, const std::vector<Op>& ops) {
  LiteralBitReader r(input);
  Outcome o;
  try {
    run_ops(
        r, ops, o,
        [&](std::uint64_t n) {
          for (std::uint64_t i = 0; i < n; ++i)
            o.copied.push_back(static_cast<char>(r.get_bits(8)));
        },
        [&](std::uint64_t n) { r.flush_bits(n * 8); });
  } catch (const LiteralBitReader::EndOfInput& end) {
    o.end_position = end.position;
  }
  return o;
}

Op show(int n) { return {OpKind::kShow, static_cast<std::uint64_t>(n)}; }
Op flush(std::uint64_t n) { return {OpKind::kFlush, n}; }
Op get(int n) { return {OpKind::kGet, static_cast<std::uint64_t>(n)}; }
Op one_bit() { return {OpKind::kOneBit}; }
Op align() { return {OpKind::kAlign}; }
Op copy(std::uint64_t n) { return {OpKind::kCopy, n}; }
Op skip(std::uint64_t n) { return {OpKind::kSkip, n}; }

struct ReaderCase {
  std::string name;
  Bytes input;
  std::vector<Op> ops;
  Outcome expected;
};

const Outcome kNoEnd{};

std::vector<ReaderCase> reader_cases() {
  const Bytes five = {0x12, 0x34, 0x56, 0x78, 0x9A};
  return {
      {"WindowShowsFirstFourBytesMsbFirst",
       five,
       {show(8), show(32), flush(4), show(8), get(12), show(8)},
       {{0x12, 0x12345678, 0x23, 0x234, 0x56}, "", std::nullopt}},
      // show after align tells how far it went: 4 bits in, align takes 4 more.
      {"AlignAfterFourBitsTakesFour",
       five,
       {flush(4), align(), show(8)},
       {{0x34}, "", std::nullopt}},
      {"AlignOnBoundaryTakesNothing",
       five,
       {flush(8), align(), show(8)},
       {{0x34}, "", std::nullopt}},
      {"FiveBytesAllConsumable",
       five,
       {get(8), get(8), get(8), get(8), get(8), show(32)},
       {{0x12, 0x34, 0x56, 0x78, 0x9A, 0}, "", std::nullopt}},
      {"SixthByteOfFiveIsFatal",
       five,
       {get(8), get(8), get(8), get(8), get(8), get(8)},
       {{0x12, 0x34, 0x56, 0x78, 0x9A}, "", 5}},
      {"FirstBitPastTheEndIsFatal", five, {flush(40), flush(1)}, {{}, "", 5}},
      // Empty input: the window starts as four 0xff bytes; four zero continuations, then the end.
      {"EmptyInputStartsAllOnes",
       {},
       {show(32), flush(32), show(32)},
       {{0xFFFFFFFF, 0}, "", std::nullopt}},
      {"EmptyInputFifthFetchIsFatal", {}, {flush(32), flush(1)}, {{}, "", 0}},
      {"ThreeBytesCompletedWithFF",
       {0xA1, 0xB2, 0xC3},
       {show(32), get(8), get(8), get(8), get(8)},
       {{0xA1B2C3FF, 0xA1, 0xB2, 0xC3, 0xFF}, "", std::nullopt}},
      {"ThreeBytesCopyStopsAfterTheFill",
       {0xA1, 0xB2, 0xC3},
       {copy(5)},
       {{}, "\xA1\xB2\xC3\xFF", 3}},
      {"OneBitOnEmptyInputIsFatalAtOnce", {}, {one_bit()}, {{}, "", 0}},
      // Eight bytes: after four, the byte that would enter the window is beyond the input.
      {"OneBitFatalFourBytesBeforeTheEnd",
       {1, 2, 3, 4, 5, 6, 7, 8},
       {get(8), get(8), get(8), get(8), one_bit()},
       {{1, 2, 3, 4}, "", 8}},
      // Past that point, inside a byte already fed, get_one_bit fetches nothing and goes on.
      {"OneBitInsideAByteNeverFetches",
       {1, 2, 3, 4, 5, 6, 7, 8},
       {get(8), get(8), get(8), get(8), flush(1), one_bit(), get(8)},
       {{1, 2, 3, 4, 0, 0x14}, "", std::nullopt}},
      {"CopyWritesRealBytesThenEnds", five, {get(8), copy(10)}, {{0x12}, "\x34\x56\x78\x9A", 5}},
      {"SkipPastTheEndIsFatal", five, {skip(5), show(32), skip(1)}, {{0}, "", 5}},
      {"UnalignedCopyShiftsBytes", five, {flush(4), copy(2)}, {{}, "\x23\x45", std::nullopt}},
  };
}

// The end of the stream met right after a skip of all of it, for every short length: the
// window then shows the completion (0xff up to four bytes) and zeros, every bit of the stream
// is consumable, and the first bit past it is fatal, at the input's length.
std::vector<ReaderCase> end_after_skip_cases() {
  std::vector<ReaderCase> cases;
  for (std::size_t length = 0; length <= 12; ++length) {
    Bytes input(length);
    for (std::size_t i = 0; i < length; ++i) input[i] = static_cast<std::uint8_t>(0xA0 + i);
    const std::size_t completion = length < 4 ? 4 - length : 0;
    std::uint32_t window = 0;
    for (std::size_t i = 0; i < completion; ++i) window |= 0xFFu << (24 - 8 * i);
    cases.push_back({"SkipAllOf" + std::to_string(length),
                     input,
                     {skip(length), show(32), skip(completion), show(32), show(1), flush(1)},
                     {{window, 0, 0}, "", length}});
  }
  return cases;
}

TEST(BitReader, EdgeCasesAgreeWithLiteralModel) {
  std::vector<ReaderCase> cases = reader_cases();
  for (ReaderCase& c : end_after_skip_cases()) cases.push_back(std::move(c));
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_literal(c.input, c.ops), c.expected) << "literal model";
    EXPECT_EQ(run_real(c.input, c.ops), c.expected) << "reader";
    EXPECT_EQ(run_real(c.input, c.ops, 1), c.expected) << "reader, one byte per read";
  }
}

std::uint32_t test_seed() {
  if (const char* text = std::getenv("KAVOTRIN_SEED"))
    return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10));
  return std::random_device{}();
}

// A random script: mostly small steps, some byte runs, weighted so that runs reach the end.
std::vector<Op> random_ops(std::mt19937& rng, std::size_t length, std::size_t bytes_hint) {
  std::vector<Op> ops;
  std::uniform_int_distribution<int> kind(0, 9), width(1, 32);
  for (std::size_t i = 0; i < length; ++i) {
    switch (kind(rng)) {
      case 0:
      case 1:
        ops.push_back(show(width(rng)));
        break;
      case 2:
        ops.push_back(flush(std::uniform_int_distribution<std::uint64_t>(0, 40)(rng)));
        break;
      case 3:
      case 4:
        ops.push_back(get(width(rng)));
        break;
      case 5:
        ops.push_back(one_bit());
        break;
      case 6:
        ops.push_back(align());
        break;
      case 7:
        ops.push_back(copy(std::uniform_int_distribution<std::uint64_t>(0, bytes_hint)(rng)));
        break;
      case 8:
        ops.push_back(skip(std::uniform_int_distribution<std::uint64_t>(0, bytes_hint)(rng)));
        break;
      default:
        ops.push_back(flush(8 * std::uniform_int_distribution<std::uint64_t>(0, 6)(rng)));
        break;
    }
  }
  return ops;
}

TEST(BitReader, RandomScriptsMatchLiteralModel) {
  const std::uint32_t seed = test_seed();
  std::cout << "KAVOTRIN_SEED=" << seed << '\n';
  RecordProperty("seed", std::to_string(seed));
  std::mt19937 rng(seed);
  for (std::size_t length = 0; length <= 48; ++length) {
    for (int round = 0; round < 60; ++round) {
      Bytes input(length);
      // Plenty of 0x00, 0x01 and 0xff so that patterns the parser looks for turn up.
      std::uniform_int_distribution<int> pick(0, 5), any(0, 255);
      for (auto& b : input) {
        const int p = pick(rng);
        b = static_cast<std::uint8_t>(p == 0 ? 0x00 : p == 1 ? 0xFF : p == 2 ? 0x01 : any(rng));
      }
      const std::vector<Op> ops = random_ops(rng, 40, 8);
      const Outcome expected = run_literal(input, ops);
      const std::size_t max_read = std::uniform_int_distribution<std::size_t>(1, 9)(rng);
      ASSERT_EQ(run_real(input, ops), expected) << "length " << length << " seed " << seed;
      ASSERT_EQ(run_real(input, ops, max_read), expected)
          << "length " << length << " max_read " << max_read << " seed " << seed;
    }
  }
}

// A buffer sized to the input (an input in memory), read whole or in blocks of a page with
// short reads: the reader reads, peeks (up to kMaxPeek) and looks ahead as the default reader
// does, which reads the input in one block, and the reads agree with the literal model.
TEST(BitReader, BufferSizedToTheInputReadsAsTheDefault) {
  const std::uint32_t seed = test_seed();
  std::cout << "KAVOTRIN_SEED=" << seed << '\n';
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::uint64_t> peek(1, BitReader::kMaxPeek + 100);
  for (const std::size_t length :
       {0, 1, 3, 4, 5, 8, 9, 4095, 4096, 4097, 8191, 8192, 8193, 65536, 70000, 131071, 140000}) {
    for (int round = 0; round < 4; ++round) {
      Bytes input(length);
      for (auto& b : input) b = static_cast<std::uint8_t>(rng());
      std::vector<Op> ops;
      if (round % 2 == 0) ops.push_back({OpKind::kLookAhead, peek(rng)});
      while (ops.size() < 40 + length / 2000) {
        for (const Op& op : random_ops(rng, 8, 3000)) ops.push_back(op);
        ops.push_back({OpKind::kPeek, peek(rng)});
      }
      const Outcome expected = run_real(input, ops);
      // Without the peeks (and what the look ahead saw), the model's outcome.
      std::vector<Op> plain_ops;
      for (const Op& op : ops) {
        if (op.kind != OpKind::kPeek && op.kind != OpKind::kLookAhead) plain_ops.push_back(op);
      }
      Outcome read = expected;
      read.peeked.clear();
      if (ops.front().kind == OpKind::kLookAhead) read.values.erase(read.values.begin());
      ASSERT_EQ(read, run_literal(input, plain_ops)) << "length " << length << " seed " << seed;
      const std::size_t max_read = std::uniform_int_distribution<std::size_t>(1, 600)(rng);
      ASSERT_EQ(run_real(input, ops, SIZE_MAX, std::max<std::size_t>(length, 1)), expected)
          << "length " << length << " seed " << seed;
      ASSERT_EQ(run_real(input, ops, max_read, 4096), expected)
          << "length " << length << " max_read " << max_read << " seed " << seed;
    }
  }
}

// Inputs larger than the reader's buffer, so that refills land everywhere in a structure.
TEST(BitReader, LargeInputsAcrossRefillsMatchLiteralModel) {
  const std::uint32_t seed = test_seed();
  std::cout << "KAVOTRIN_SEED=" << seed << '\n';
  std::mt19937 rng(seed);
  for (int round = 0; round < 4; ++round) {
    Bytes input(std::uniform_int_distribution<std::size_t>(1'100'000, 2'600'000)(rng));
    for (auto& b : input) b = static_cast<std::uint8_t>(rng());
    std::vector<Op> ops;
    // About 200 bytes a step on average: enough steps to run off the end of the input.
    while (ops.size() < input.size() / 150) {
      for (const Op& op : random_ops(rng, 8, 2048)) ops.push_back(op);
    }
    const Outcome expected = run_literal(input, ops);
    ASSERT_EQ(run_real(input, ops), expected) << "round " << round << " seed " << seed;
    ASSERT_EQ(run_real(input, ops, 65536 + 3), expected) << "round " << round << " seed " << seed;
  }
}

}  // namespace
