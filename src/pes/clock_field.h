#pragma once

#include <cstdint>
#include <string>

#include "bitreader/bit_reader.h"

// A 33-bit time value as the system layer stores it (system clock reference, presentation
// and decoding time stamps), kept in its three stored parts. Only ever printed.
struct ClockField {
  std::uint32_t hi = 0;   // bits 32..30 (3 bits)
  std::uint32_t mid = 0;  // bits 29..15 (15 bits)
  std::uint32_t lo = 0;   // bits 14..0 (15 bits)
};

// Reads the 36 bits of a clock field:  hi(3) 1 | mid(15) 1 | lo(15) 1.
// The 4-bit pattern in front of it belongs to the caller. Marker bits are not tested.
ClockField read_clock_field(BitReader& reader);

// The 33-bit value.
inline std::uint64_t clock_value(const ClockField& clock) {
  return (static_cast<std::uint64_t>(clock.hi) << 30) | (static_cast<std::uint64_t>(clock.mid) << 15) |
         clock.lo;
}

// Nine lowercase hexadecimal digits: bit 32 alone ("0" or "1"), then the low 32 bits as eight.
std::string format_clock(const ClockField& clock);

// Time stamps and clock references count 90 kHz ticks modulo 2^33 (about 26.5 hours); these
// follow them across the wrap.
inline constexpr std::int64_t kClockWrap = std::int64_t{1} << 33;

// `value` modulo 2^33, in 0 .. 2^33 - 1, for a value followed across the wrap either way.
constexpr std::int64_t clock_modulo(std::int64_t value) {
  const std::int64_t r = value % kClockWrap;
  return r < 0 ? r + kClockWrap : r;
}

// The followed value nearest to `previous` whose modulo is `stamp` (33 bits): forward across
// the wrap, or back across it (a B picture just before the wrap), which can go below 0. The
// wrap below `previous` is floored, not truncated toward 0, so that one step either way
// always lands within half a wrap of it, below 0 as above.
constexpr std::int64_t follow_clock(std::int64_t previous, std::uint64_t stamp) {
  std::int64_t value = previous - clock_modulo(previous) + static_cast<std::int64_t>(stamp);
  if (value < previous - kClockWrap / 2) value += kClockWrap;
  if (value > previous + kClockWrap / 2) value -= kClockWrap;
  return value;
}

// From stamp `from` to stamp `to` (33 bits each) the shorter way round the wrap, in ticks.
constexpr std::int64_t clock_distance(std::uint64_t from, std::uint64_t to) {
  std::int64_t delta = (static_cast<std::int64_t>(to) - static_cast<std::int64_t>(from)) % kClockWrap;
  if (delta > kClockWrap / 2) delta -= kClockWrap;
  if (delta < -kClockWrap / 2) delta += kClockWrap;
  return delta;
}
