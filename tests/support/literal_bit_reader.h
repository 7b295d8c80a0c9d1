#pragma once

// The bit window exactly as its behaviour is defined, one bit at a time: a 32-bit window, the
// byte being fed in, and the count of zero bytes supplied after the end of the input. Slow
// and obviously right; the real reader must never differ from it.

#include <cstddef>
#include <cstdint>
#include <vector>

class LiteralBitReader {
 public:
  // Thrown where the real reader ends the run: `position` is what "pos=" reports.
  struct EndOfInput {
    std::uint64_t position;
  };

  explicit LiteralBitReader(std::vector<std::uint8_t> input) : input_(std::move(input)) {}

  void bit_reader_init() {
    eof_pad_count_ = 0;
    for (int i = 0; i < 4; ++i) {
      int byte;
      if (!fetch(&byte)) byte = 0xFF;  // not counted as a continuation
      window_ = (window_ << 8) | static_cast<std::uint32_t>(byte);
    }
    pending_bits_ = 0;
  }

  std::uint32_t show_bits(int n) const { return window_ >> (32 - n); }

  void flush_bits(std::uint64_t n) {
    for (; n > 0; --n) {
      if (pending_bits_ == 0) {
        int byte;
        if (!fetch(&byte)) {
          if (eof_pad_count_ == 4) throw EndOfInput{next_};
          ++eof_pad_count_;
          byte = 0;
        }
        pending_byte_ = byte;
        pending_bits_ = 8;
      }
      feed();
    }
  }

  std::uint32_t get_bits(int n) {
    const std::uint32_t value = show_bits(n);
    flush_bits(static_cast<std::uint64_t>(n));
    return value;
  }

  std::uint32_t get_one_bit() {
    if (pending_bits_ == 0) {
      int byte;
      if (!fetch(&byte)) throw EndOfInput{next_};
      pending_byte_ = byte;
      pending_bits_ = 8;
    }
    const std::uint32_t bit = window_ >> 31;
    feed();
    return bit;
  }

  void byte_align() { flush_bits(static_cast<std::uint64_t>(pending_bits_ % 8)); }

 private:
  bool fetch(int* byte) {
    if (next_ >= input_.size()) return false;
    *byte = input_[next_++];
    return true;
  }

  // The next bit of pending_byte_ arrives in bit 8 and moves into bit 0 of the window.
  void feed() {
    pending_byte_ <<= 1;
    window_ = (window_ << 1) | static_cast<std::uint32_t>((pending_byte_ >> 8) & 1);
    pending_byte_ &= 0xFF;
    --pending_bits_;
  }

  std::vector<std::uint8_t> input_;
  std::size_t next_ = 0;
  std::uint32_t window_ = 0;
  int pending_byte_ = 0;
  int pending_bits_ = 0;
  int eof_pad_count_ = 0;
};
