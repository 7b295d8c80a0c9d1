#include "common/output_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/fatal_error.h"

OutputFile::OutputFile(const char* kind, std::string name)
    : kind_(kind),
      name_(std::move(name)),
      buffer_(new std::uint8_t[kBufferSize]),
      pieces_(new iovec[kMaxPieces]) {}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

void OutputFile::attach_fd(int fd) { fd_ = fd; }

void OutputFile::attach_memory(std::string* sink) { sink_ = sink; }

void OutputFile::put(std::uint8_t byte) {
  if (sink_ != nullptr) {
    sink_->push_back(static_cast<char>(byte));
    return;
  }
  if (used_ == kBufferSize || piece_count_ == kMaxPieces) flush();
  buffer_[used_] = byte;
  add_piece(buffer_.get() + used_, 1);
  ++used_;
}

void OutputFile::write_borrowed(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  if (sink_ != nullptr) {
    sink_->append(reinterpret_cast<const char*>(data), size);
    return;
  }
  if (piece_count_ == kMaxPieces) flush();
  add_piece(data, size);
}

// REQUIRES: piece_count_ < kMaxPieces.
void OutputFile::add_piece(const std::uint8_t* data, std::size_t size) {
  if (piece_count_ > 0) {
    iovec& last = pieces_[piece_count_ - 1];
    if (static_cast<const std::uint8_t*>(last.iov_base) + last.iov_len == data) {
      last.iov_len += size;  // contiguous with the previous piece
      return;
    }
  }
  pieces_[piece_count_++] = iovec{const_cast<std::uint8_t*>(data), size};
}

void OutputFile::flush() {
  if (const int error = emit()) fatal_error(failure_message(error));
}

void OutputFile::close() {
  flush();
  if (fd_ >= 0) {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR && !failed_) {
      failed_ = true;
      fatal_error(failure_message(errno));
    }
  }
  sink_ = nullptr;
}

std::string OutputFile::flush_for_exit() {
  if (const int error = emit()) return failure_message(error);
  return {};
}

int OutputFile::emit() {
  iovec* piece = pieces_.get();
  int count = piece_count_;
  piece_count_ = 0;
  used_ = 0;
  if (failed_) return 0;
  if (sink_ != nullptr) {
    for (int i = 0; i < count; ++i) {
      sink_->append(static_cast<const char*>(piece[i].iov_base), piece[i].iov_len);
    }
    return 0;
  }
  if (fd_ < 0) return 0;
  while (count > 0) {
    const ssize_t n = ::writev(fd_, piece, count);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      failed_ = true;
      return n < 0 ? errno : EIO;
    }
    // Step over what was written; a short write leaves the rest of a piece for the next call.
    std::size_t done = static_cast<std::size_t>(n);
    while (count > 0 && done >= piece->iov_len) {
      done -= piece->iov_len;
      ++piece;
      --count;
    }
    if (count > 0) {
      piece->iov_base = static_cast<std::uint8_t*>(piece->iov_base) + done;
      piece->iov_len -= done;
    }
  }
  return 0;
}

std::string OutputFile::failure_message(int error) const {
  return format_message("Can't write %s output file %s: %s\n", kind_, name_.c_str(),
                        std::strerror(error));
}
