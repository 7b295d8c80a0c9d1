#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace es {

// Reads a byte span bit by bit, most significant bit of each byte first, from a byte offset.
// Never reads outside the span: past its end every bit is 0 and exhausted() turns true, so a
// parser may read a whole header and check once at the end.
class BitCursor {
 public:
  BitCursor(std::span<const std::uint8_t> bytes, std::size_t byte_offset)
      : bytes_(bytes), bit_(static_cast<std::uint64_t>(byte_offset) * 8) {}

  // The next n bits (0 <= n <= 32) as a number.
  std::uint32_t get(int n) {
    std::uint32_t value = 0;
    for (int i = 0; i < n; ++i) {
      const std::uint64_t byte = bit_ >> 3;
      std::uint32_t b = 0;
      if (byte < bytes_.size()) {
        b = (bytes_[static_cast<std::size_t>(byte)] >> (7 - (bit_ & 7))) & 1u;
      } else {
        exhausted_ = true;
      }
      value = (value << 1) | b;
      ++bit_;
    }
    return value;
  }
  void skip(std::uint64_t n) {
    bit_ += n;
    if (bit_ > static_cast<std::uint64_t>(bytes_.size()) * 8) exhausted_ = true;
  }
  // True once a bit beyond the end was asked for.
  bool exhausted() const { return exhausted_; }
  // The read position in bytes, rounded up to the next whole byte.
  std::uint64_t byte_position_rounded_up() const { return (bit_ + 7) >> 3; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t bit_;
  bool exhausted_ = false;
};

}  // namespace es
