/*
 * Splits a clock field into parts as the reader advances, and joins them again for printing.
 */
#include "pes/clock_field.h"

#include <cstdio>

ClockField read_clock_field(BitReader& reader) {
  ClockField clock;
  clock.hi = reader.get_bits(3);
  reader.flush_bits(1);
  clock.mid = reader.get_bits(15);
  reader.flush_bits(1);
  clock.lo = reader.get_bits(15);
  reader.flush_bits(1);
  return clock;
}

std::string format_clock(const ClockField& clock) {
  // Bit 32 is left out here and printed separately: hi 5, mid 0, lo 1 give 140000001.
  const std::uint32_t low32 = ((clock.hi & 3u) << 30) | (clock.mid << 15) | clock.lo;
  char text[32];
  std::snprintf(text, sizeof text, "%01x%08lx", static_cast<unsigned>(clock.hi >> 2),
                static_cast<unsigned long>(low32));
  return text;
}
