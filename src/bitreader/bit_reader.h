#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <algorithm>

#include "common/bytes.h"
#include "common/input_file.h"
#include "common/lending.h"

// The input as a stream of bits, most significant bit of each byte first, seen through a
// 32-bit window that always shows the next 32 bits.
//
// The stream is the input's bytes; an input shorter than four bytes is completed to four with
// 0xff bytes (they count as data), and after that the stream goes on with zero bytes. Every
// bit up to the end of that stream can be consumed, and the window can peek up to 32 zero bits
// beyond it; consuming one bit more ends the run with "pos=<bytes read>\nEOF\n" through
// fatal_error. Said the other way round: of the bytes fetched into the window after the first
// four, the first four missing ones are supplied as zeros and the fifth is fatal.
//
// get_one_bit() is stricter: it is fatal when it starts a new byte and the byte that enters the
// window then (the one four bytes ahead of the read position) is not a real input byte.
//
// With end_of_input_throws(), the end of the stream throws EndOfInput instead, for the modes
// that read to the end of the input and report a structure cut short as a warning.
//
// Implementation: the input is read in large blocks into a fixed buffer, and the window is an
// unaligned big-endian load at the read position, so a peek is a load and a shift and a consume
// is an add and a compare. The buffer always holds at least eight bytes from the read position
// on (real, or the completion described above once the input has ended).
// Thrown instead of the fatal end-of-input report once end_of_input_throws() was called.
struct EndOfInput {};

class BitReader final : public Lender {
 public:
  // `capacity` is the size of one read (whole pages); an input held in memory needs no more
  // than its size. The buffer holds kRoom at least, whatever the size of a read, unless
  // `input_size` (the input's length when it is known, as for an input held in memory) is
  // less: then it is only as large as that input needs, and the reads and what they deliver
  // are the same as with the full buffer.
  explicit BitReader(InputFile& input, std::size_t capacity = kDefaultCapacity,
                     std::uint64_t input_size = kUnknownSize);
  static constexpr std::size_t kDefaultCapacity = 1024 * 1024;
  static constexpr std::size_t kRoom = 128 * 1024;
  static constexpr std::uint64_t kUnknownSize = UINT64_MAX;

  // Fills the window with the first input bytes. Called once, before any other operation.
  // Never fails: a short input is completed as described above.
  void bit_reader_init();

  // Returns the next n bits (1 <= n <= 32) without consuming them; never reads the file.
  std::uint32_t show_bits(int n) const {
    const std::uint64_t word = load_be64(buffer_ + (bit_pos_ >> 3)) << (bit_pos_ & 7);
    return static_cast<std::uint32_t>(word >> (64 - n));
  }

  // Consumes n bits (n >= 0). Fatal when that goes past the end of the stream.
  void flush_bits(std::uint64_t n) {
    if (n > kMaxStep) [[unlikely]] {
      flush_long(n);
      return;
    }
    bit_pos_ += n;
    if (bit_pos_ > guard_) [[unlikely]]
      refill();
  }

  // show_bits(n), then flush_bits(n); returns the shown value. 1 <= n <= 32.
  std::uint32_t get_bits(int n) {
    const std::uint32_t value = show_bits(n);
    flush_bits(static_cast<std::uint64_t>(n));
    return value;
  }

  // Returns and consumes the next bit, with the strict end-of-input rule above.
  std::uint32_t get_one_bit() {
    if ((bit_pos_ & 7) == 0 && at_end_ && stream_index(bit_pos_ >> 3) + 4 >= input_length_)
        [[unlikely]] {
      end_of_input();
    }
    const std::uint32_t bit = show_bits(1);
    flush_bits(1);
    return bit;
  }

  // Consumes the bits up to the next byte boundary; nothing when already on one.
  void byte_align() { flush_bits((8 - (bit_pos_ & 7)) & 7); }

  // True when the read position is on a byte boundary of the input.
  bool aligned() const { return (bit_pos_ & 7) == 0; }

  // The number of the byte at the read position (the first input byte is 0).
  std::uint64_t byte_position() const { return stream_index(bit_pos_ >> 3); }

  // Real input bytes from the read position on, counted up to 8 (more may follow). Unlike the
  // stream, this never counts the completion bytes after the input's end.
  std::size_t real_bytes_ahead() const {
    if (!at_end_) return 8;
    const std::uint64_t here = byte_position();
    return here >= input_length_ ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(input_length_ - here, 8));
  }

  // The input's length in bytes, once its end has been met (EndOfInput, or
  // real_bytes_ahead() below 8).
  std::uint64_t input_length() const { return input_length_; }

  // From now on the end of the stream throws EndOfInput rather than ending the run.
  void end_of_input_throws() { end_throws_ = true; }

  // Consumes `n` bytes that peek_bytes(n) has just shown whole: a fast skip_payload(n).
  // REQUIRES: aligned, and peek_bytes(n).size() == n.
  void skip_in_view(std::size_t n) {
    bit_pos_ += static_cast<std::uint64_t>(n) * 8;
    if (bit_pos_ > guard_) refill();  // the guard passed: at most to the end of the view
  }
  // Consumes `count` bytes as `count` flush_bits(8) calls would.
  void skip_payload(std::uint64_t count) {
    read_payload(count, [](const std::uint8_t*, std::size_t) {});
  }

  // Consumes `count` bytes as `count` get_bits(8) calls would, handing them to
  // consume(data, size) in runs that lie in the input buffer: valid during the call, or until
  // the borrower's release when the consumer keep()s them. On the end of the stream the runs
  // before it are handed over and the run ends as get_bits(8) would end it.
  template <typename Consume>
  void read_payload(std::uint64_t count, Consume&& consume) {
    while (count > 0) {
      if (!aligned()) [[unlikely]] {
        // Never the case inside a well-formed structure; kept exact all the same.
        const auto byte = static_cast<std::uint8_t>(get_bits(8));
        consume(&byte, std::size_t{1});
        --count;
        continue;
      }
      const std::size_t run = available_run(count);
      consume(buffer_ + (bit_pos_ >> 3), run);
      bit_pos_ += static_cast<std::uint64_t>(run) * 8;
      count -= run;
      if (bit_pos_ > guard_) refill();
    }
  }

  // Reads on until `n` bytes lie in the buffer from the read position, or the input ends;
  // consumes nothing. For a look at the start of the input before anything is consumed.
  // REQUIRES: n <= kRoom, and nothing consumed yet.
  void look_ahead(std::size_t n);

  // The bytes from the (aligned) read position on, `n` of them or all up to the end of the
  // input, however the reads of the input came (a pipe delivers what it has): reads on when
  // fewer lie in the buffer. Empty when unaligned. Consumes nothing; valid until the next
  // operation. Above kMaxPeek, n counts as kMaxPeek.
  static constexpr std::size_t kMaxPeek = 64 * 1024;
  std::span<const std::uint8_t> peek_ahead(std::size_t n) {
    if (aligned() && !at_end_ && end_ - (bit_pos_ >> 3) < n) fill_ahead(n);
    return peek_bytes(n);
  }

  // The bytes that lie in the buffer from the (aligned) read position on, at most `max`, for a
  // look at the start of a payload; empty when unaligned. Consumes nothing; valid until the
  // next operation. How many there are depends on how the reads of the input came.
  std::span<const std::uint8_t> peek_bytes(std::uint64_t max) const {
    if (!aligned()) return {};
    const std::size_t pos = bit_pos_ >> 3;
    std::uint64_t run = end_ - pos;
    if (at_end_) {
      const std::uint64_t here = byte_position();
      run = here >= input_length_ ? 0 : std::min<std::uint64_t>(run, input_length_ - here);
    }
    return {buffer_ + pos, static_cast<std::size_t>(std::min(run, max))};
  }

  // Lender: the runs read_payload hands over may be kept (keep()) until the buffer changes.
  std::span<const std::uint8_t> ahead(std::size_t n) override { return peek_ahead(n); }

 private:
  static constexpr std::uint64_t kMaxStep = 32;
  // Reads go to buffer_ + head_, page-aligned, capacity_ bytes at most, so that the kernel
  // copies whole pages to an aligned address; the unread bytes of the previous block (fewer
  // than eight, or than a look ahead wants) are moved down in front of that point. A page
  // after the block leaves room for the completion bytes after the end.
  static constexpr std::size_t kHead = kMaxPeek;
  static constexpr std::size_t kSlack = 64;
  static constexpr std::size_t kPage = 4096;
  static_assert(kSlack <= kPage && kHead % kPage == 0 && kRoom >= kMaxPeek);


  // The stream index of buffer_[pos].
  std::uint64_t stream_index(std::size_t pos) const {
    return static_cast<std::uint64_t>(base_ + static_cast<std::int64_t>(pos));
  }
  void flush_long(std::uint64_t n);
  // The length of the next run of read_payload: at most `count`, within the buffer, and
  // within the stream (the end of it is reached here: nothing left is the end of input).
  std::size_t available_run(std::uint64_t count) {
    const std::size_t pos = bit_pos_ >> 3;
    std::uint64_t run = end_ - pos;
    if (at_end_) {
      // guard_ is the last consumable bit position here; the next whole byte past it is fatal.
      const std::uint64_t allowed = (guard_ - bit_pos_) / 8;
      if (allowed == 0) end_of_input();
      run = std::min(run, allowed);
    }
    return static_cast<std::size_t>(std::min(run, count));
  }
  // Out of line: keeps eight bytes ahead of the read position, reading the input or, once it
  // has ended, checking the consumed position against the end of the stream.
  void refill();
  // Moves the unread bytes (fewer than `n`) down in front of the read point and reads on
  // until `n` bytes (at least eight) lie ahead of the read position, or the input ends.
  void fill_ahead(std::size_t n);
  void read_more(std::size_t ahead);
  void complete_stream();
  void set_guard();
  [[noreturn]] void end_of_input();

  InputFile& input_;
  std::size_t capacity_;  // the largest read
  std::size_t room_;      // bytes from buffer_ + head_ on: capacity_, or kRoom when larger
  std::size_t head_;      // bytes in front of the read point: kHead, or fewer for a short input
  bool end_throws_ = false;
  struct FreeBlock {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<std::uint8_t, FreeBlock> block_;  // page-aligned allocation
  std::uint8_t* buffer_;                            // block_: head_, room_, a page
  std::size_t end_ = 0;                             // valid bytes in buffer_
  std::int64_t base_ = 0;           // stream index of buffer_[0] (negative at the start)
  std::uint64_t bit_pos_ = 0;       // read position, in bits from buffer_[0]
  std::uint64_t guard_ = 0;         // the fast path holds while bit_pos_ <= guard_
  bool at_end_ = false;             // the input has ended; the completion bytes are in the buffer
  std::uint64_t input_length_ = 0;  // real input bytes, once at_end_
  std::uint64_t limit_bits_ = 0;    // stream bits that can be consumed, once at_end_
};
