#include "bitreader/bit_reader.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <new>

#include "common/fatal_error.h"

namespace {

// aligned_alloc wants a whole number of pages.
std::size_t whole_pages(std::size_t bytes, std::size_t page) {
  return (bytes + page - 1) / page * page;
}

}  // namespace

BitReader::BitReader(InputFile& input, std::size_t capacity, std::uint64_t input_size)
    : input_(input),
      capacity_(whole_pages(std::max<std::size_t>(capacity, 1), kPage)),
      room_(std::max(capacity_, kRoom)),
      head_(kHead) {
  if (input_size < room_) {
    // A short input of known length. From buffer_ + head_ on lie only bytes read since the
    // last move, so with room for input_size + 1 bytes the room left always exceeds what is
    // left of the input: every read delivers what it would have with the full buffer, and a
    // look ahead stops where it would have. The unread bytes moved down in front of the read
    // point are real input bytes, input_size at most.
    room_ = whole_pages(static_cast<std::size_t>(input_size) + 1, kPage);
    head_ = std::min(kHead, whole_pages(std::max<std::size_t>(input_size, 1), kPage));
  }
  const std::size_t block_size = head_ + room_ + kPage;
  block_.reset(static_cast<std::uint8_t*>(std::aligned_alloc(kPage, block_size)));
  if (block_ == nullptr) throw std::bad_alloc();
  // The head and the slack page are never read before they are written; zeroed all the same.
  // The block between them is read() into before it is looked at.
  std::memset(block_.get(), 0, head_);
  std::memset(block_.get() + head_ + room_, 0, kPage);
  buffer_ = block_.get();
}

void BitReader::bit_reader_init() {
  end_ = head_;
  base_ = -static_cast<std::int64_t>(head_);
  bit_pos_ = head_ * 8;
  at_end_ = false;
  read_more(8);
  set_guard();
}

void BitReader::flush_long(std::uint64_t n) {
  if (aligned() && n % 8 == 0) {
    skip_payload(n / 8);
    return;
  }
  while (n > kMaxStep) {
    flush_bits(kMaxStep);
    n -= kMaxStep;
  }
  flush_bits(n);
}

void BitReader::refill() {
  if (!at_end_) fill_ahead(8);
  if (at_end_ && stream_index(0) * 8 + bit_pos_ > limit_bits_) end_of_input();
}

void BitReader::fill_ahead(std::size_t n) {
  n = std::min(n, kMaxPeek);
  // Nothing may point into the buffer once it changes.
  release_borrowers();
  // Move the unread bytes down in front of the read point, drop the rest, and read on.
  const std::size_t pos = bit_pos_ >> 3;
  const std::size_t keep = end_ - pos;
  const std::size_t to = head_ - keep;
  std::memmove(buffer_ + to, buffer_ + pos, keep);
  base_ += static_cast<std::int64_t>(pos) - static_cast<std::int64_t>(to);
  bit_pos_ = to * 8 + (bit_pos_ & 7);
  end_ = head_;
  read_more(std::max<std::size_t>(n, 8));
  set_guard();
}

void BitReader::read_more(std::size_t ahead) {
  // Partial reads (pipes, terminals) are fine as long as `ahead` bytes lie ahead.
  const std::size_t want = (bit_pos_ >> 3) + ahead;
  while (end_ < want) {
    const std::size_t got = input_.read(buffer_ + end_, std::min(capacity_, head_ + room_ - end_));
    if (got == 0) {
      complete_stream();
      return;
    }
    end_ += got;
  }
}

void BitReader::look_ahead(std::size_t n) {
  const std::size_t want = std::min((bit_pos_ >> 3) + n, head_ + room_);
  while (!at_end_ && end_ < want) {
    const std::size_t got = input_.read(buffer_ + end_, std::min(capacity_, head_ + room_ - end_));
    if (got == 0) {
      complete_stream();
      break;
    }
    end_ += got;
  }
  set_guard();
}

void BitReader::complete_stream() {
  at_end_ = true;
  input_length_ = input_.bytes_read();
  // A short input is completed to four bytes with 0xff; zero bytes follow. Enough of them to
  // peek 32 bits past the last consumable bit, plus the 64-bit load.
  const std::uint64_t stream_bytes = std::max<std::uint64_t>(input_length_, 4);
  limit_bits_ = stream_bytes * 8;
  const std::uint64_t fill_to = stream_bytes + 8;
  for (std::uint64_t index = stream_index(end_); index < fill_to; ++index) {
    buffer_[end_++] = index < 4 ? 0xff : 0x00;
  }
}

void BitReader::set_guard() {
  guard_ = at_end_ ? limit_bits_ - stream_index(0) * 8 : (end_ - 8) * 8 + 7;
}

void BitReader::end_of_input() {
  if (end_throws_) throw EndOfInput{};
  // The report is two lines: the position (every byte of the input has been read by now, so
  // it is the input's length), then the fatal message itself.
  fatal_error(format_message("pos=%" PRIu64 "\n", input_length_) + "EOF\n");
}
