#include <array>

#include "psi/psi.h"

namespace psi {
namespace {

// One entry per value of the register's top byte: what shifting those 8 bits out leaves.
constexpr std::array<std::uint32_t, 256> make_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t r = i << 24;
    for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
    table[i] = r;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kTable = make_table();

}  // namespace

std::uint32_t crc32_mpeg2(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const std::uint8_t b : bytes) crc = (crc << 8) ^ kTable[((crc >> 24) ^ b) & 0xFFu];
  return crc;
}

bool section_crc_ok(std::span<const std::uint8_t> section) {
  return section.size() >= 4 && crc32_mpeg2(section) == 0;
}

}  // namespace psi
