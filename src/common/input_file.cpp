/*
 * Serves bytes from a block source, a descriptor or memory, checked in that order. A zero count
 * from any of them latches the end; other counts advance the total.
 */
#include "common/input_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/fatal_error.h"
#include "common/progress.h"

InputFile InputFile::from_fd(int fd, std::string name) {
  InputFile in;
  in.fd_ = fd;
  in.name_ = std::move(name);
  return in;
}

InputFile InputFile::from_memory(std::span<const std::uint8_t> bytes, std::size_t max_read) {
  InputFile in;
  in.memory_ = bytes;
  in.max_read_ = max_read;
  return in;
}

InputFile InputFile::from_source(BlockSource& source) {
  InputFile in;
  in.source_ = &source;
  return in;
}

std::size_t InputFile::read(std::uint8_t* dst, std::size_t capacity) {
  // A zero capacity must stop here, since a zero count below would latch the end.
  if (at_end_ || capacity == 0) return 0;
  std::size_t got = 0;
  if (source_ != nullptr) {
    got = source_->read(dst, capacity);
  } else if (fd_ >= 0) {
    ssize_t n;
    do {
      n = ::read(fd_, dst, capacity);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      // Set before the throw, so a later read() returns 0 without touching the descriptor.
      at_end_ = true;
      fatal_error(format_message("Can't read input file %s: %s\n", name_.c_str(),
                                 std::strerror(errno)));
    }
    got = static_cast<std::size_t>(n);
  } else {
    // With 10 bytes left, max_read_ 4 and capacity 8, successive reads deliver 4, 4, 2, then 0.
    got = std::min({capacity, memory_.size(), max_read_});
    if (got > 0) std::memcpy(dst, memory_.data(), got);
    memory_ = memory_.subspan(got);
  }
  if (got == 0) {
    at_end_ = true;
    return 0;
  }
  bytes_read_ += got;
  if (progress_ != nullptr) progress_->update(bytes_read_);
  return got;
}
