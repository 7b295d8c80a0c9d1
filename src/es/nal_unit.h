#pragma once

// What the H.264 and HEVC parameter set parsers share: finding start codes, taking the
// emulation prevention bytes out of a NAL unit, and Exp-Golomb codes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "es/bit_cursor.h"

namespace es {

// True when a start code prefix 00 00 01 begins at `i` and a byte follows it.
inline bool nal_start_code_at(std::span<const std::uint8_t> b, std::size_t i) {
  return i + 3 < b.size() && b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1;
}

// The first i >= from at which nal_start_code_at(b, i) holds, or b.size() when there is none:
// the loops over start codes step from one to the next with it.
inline std::size_t next_nal_start_code(std::span<const std::uint8_t> b, std::size_t from) {
  while (from + 3 < b.size()) {
    const void* const zero = std::memchr(b.data() + from, 0, b.size() - 3 - from);
    if (zero == nullptr) break;
    from = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - b.data());
    if (b[from + 1] == 0 && b[from + 2] == 1) return from;
    ++from;
  }
  return b.size();
}

// Copies the NAL unit bytes from `from` into `out` without its emulation prevention bytes
// (the 03 of each 00 00 03), up to the end of `bytes`, the next start code prefix or zero
// run (00 00 00, 00 00 01, 00 00 02, whose two zeros are not part of the unit) or a full
// `out`. Returns how many bytes were written.
inline std::size_t unescape_nal(std::span<const std::uint8_t> bytes, std::size_t from,
                                std::span<std::uint8_t> out) {
  std::size_t n = 0;
  int zeros = 0;
  for (std::size_t i = from; i < bytes.size() && n < out.size(); ++i) {
    const std::uint8_t b = bytes[i];
    if (zeros >= 2 && b <= 3) {
      if (b != 3) return n - 2;
      zeros = 0;
      continue;
    }
    out[n++] = b;
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return n;
}

// An ue(v) code, or kBadExpGolomb when it has more than 31 leading zeros or runs past the
// end; every limit a parser checks a value against is below kBadExpGolomb.
constexpr std::uint32_t kBadExpGolomb = 0xFFFFFFFF;
inline std::uint32_t read_ue(BitCursor& c) {
  int zeros = 0;
  while (c.get(1) == 0) {
    if (++zeros > 31 || c.exhausted()) return kBadExpGolomb;
  }
  if (zeros == 0) return 0;
  const std::uint32_t value = ((1u << zeros) - 1) + c.get(zeros);
  return c.exhausted() ? kBadExpGolomb : value;
}

// An se(v) code: ue 0, 1, 2, 3, 4 .. = 0, 1, -1, 2, -2 ..
inline std::int64_t read_se(BitCursor& c) {
  const std::int64_t k = read_ue(c);
  return (k & 1) != 0 ? (k + 1) / 2 : -(k / 2);
}

}  // namespace es
