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
