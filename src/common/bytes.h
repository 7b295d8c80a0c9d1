#pragma once

// Byte-order loads and stores, the one place for them: big-endian loads, as MPEG's fields are
// stored, and little-endian appends, as a WAV header's are.
// REQUIRES (loads): the bytes read lie inside the caller's buffer.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

inline std::uint16_t load_be16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

inline std::uint32_t load_be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

inline std::uint64_t load_be64(const std::uint8_t* p) {
  std::uint64_t v;
  __builtin_memcpy(&v, p, sizeof v);
  return __builtin_bswap64(v);  // one unaligned load and a byte swap
}

// The same at `at` in a span. REQUIRES: at + 2 (4) <= bytes.size().
inline std::uint16_t load_be16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return load_be16(bytes.data() + at);
}
inline std::uint32_t load_be32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return load_be32(bytes.data() + at);
}

// Appends the low 16 (32) bits of `value`, least significant byte first.
inline void append_le16(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}
inline void append_le32(std::string& out, std::uint32_t value) {
  append_le16(out, value & 0xFFFF);
  append_le16(out, value >> 16);
}
