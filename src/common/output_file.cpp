#include "common/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cstring>

#include "common/fatal_error.h"

OutputFile::OutputFile(std::string kind, std::string name, BufferBudget& budget)
    : kind_(std::move(kind)),
      name_(std::move(name)),
      budget_(&budget),
      buffer_(nullptr),
      pieces_(nullptr) {}

OutputFile::OutputFile(std::string kind, std::string name)
    : kind_(std::move(kind)),
      name_(std::move(name)),
      budget_(&own_budget_),
      buffer_(nullptr),
      pieces_(nullptr) {}

void OutputFile::grow() {
  // A file that fills its buffer by copies (short runs, a transport stream's payload) writes
  // in larger pieces with a larger buffer: fewer, larger writes. No buffer grows past
  // kOwnBudget for all files together (each file past it has kSmallBuffer), so memory stays
  // flat however many streams are written.
  // REQUIRES: the buffer is empty (just flushed).
  if (capacity_ >= kLargeBuffer || used_ != 0) return;
  const std::size_t next = capacity_ * 2;
  if (budget_->used + (next - capacity_) > kOwnBudget) return;
  buffer_.reset(new std::uint8_t[next]);
  budget_->used += next - capacity_;
  capacity_ = next;
}

OutputFile::~OutputFile() {
  budget_->used -= capacity_;
  if (fd_ >= 0) ::close(fd_);
}

void OutputFile::attach_fd(int fd) {
  fd_ = fd;
  // Only a file needs the buffer and the piece list; a memory sink appends at once.
  capacity_ = budget_->used + kBufferSize <= kOwnBudget ? kBufferSize : kSmallBuffer;
  buffer_.reset(new std::uint8_t[capacity_]);
  budget_->used += capacity_;
  pieces_.reset(new iovec[kMaxPieces]);
}

void OutputFile::attach_memory(std::string* sink) { sink_ = sink; }

void OutputFile::put(std::uint8_t byte) {
  if (sink_ != nullptr) {
    sink_->push_back(static_cast<char>(byte));
    return;
  }
  if (used_ == capacity_ || piece_count_ == kMaxPieces) flush();
  buffer_[used_] = byte;
  add_piece(buffer_.get() + used_, 1);
  ++used_;
}

void OutputFile::write(const std::uint8_t* data, std::size_t size) {
  if (sink_ != nullptr) {
    sink_->append(reinterpret_cast<const char*>(data), size);
    return;
  }
  while (size > 0) {
    if (used_ == capacity_ || piece_count_ == kMaxPieces) {
      flush();
      grow();
    }
    const std::size_t part = std::min(size, capacity_ - used_);
    std::memcpy(buffer_.get() + used_, data, part);
    add_piece(buffer_.get() + used_, part);
    used_ += part;
    data += part;
    size -= part;
  }
}

void OutputFile::write_borrowed(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  if (sink_ != nullptr) {
    sink_->append(reinterpret_cast<const char*>(data), size);
    return;
  }
  if (size <= kCopyBelow) {
    // A short run (a transport packet's payload) costs the kernel more as one more piece of a
    // writev than a copy costs here: it joins the file's own buffer.
    write(data, size);
    return;
  }
  if (piece_count_ == kMaxPieces) flush();
  add_piece(data, size);
}

void OutputFile::release_borrowed() {
  if (pending_ == used_) return;  // every piece is in the own buffer: nothing borrowed
  if (pending_ > kCopyAtMost) {
    flush();
    return;
  }
  if (pending_ > capacity_ - used_) {
    // Copies might not fit (pending_ counts the bytes already there too): a larger buffer
    // next time.
    flush();
    grow();
    return;
  }
  // Copy the borrowed pieces to the end of the own buffer, in order, and point them there.
  int kept = 0;
  for (int i = 0; i < piece_count_; ++i) {
    iovec piece = pieces_[i];
    if (!is_own(piece.iov_base)) {
      std::memcpy(buffer_.get() + used_, piece.iov_base, piece.iov_len);
      piece.iov_base = buffer_.get() + used_;
      used_ += piece.iov_len;
    }
    iovec* last = kept > 0 ? &pieces_[kept - 1] : nullptr;
    if (last != nullptr && static_cast<std::uint8_t*>(last->iov_base) + last->iov_len ==
                               static_cast<std::uint8_t*>(piece.iov_base)) {
      last->iov_len += piece.iov_len;
    } else {
      pieces_[kept++] = piece;
    }
  }
  piece_count_ = kept;
}

// REQUIRES: piece_count_ < kMaxPieces.
void OutputFile::add_piece(const std::uint8_t* data, std::size_t size) {
  pending_ += size;
  if (piece_count_ > 0) {
    iovec& last = pieces_[piece_count_ - 1];
    if (is_own(last.iov_base) == is_own(data) &&
        static_cast<const std::uint8_t*>(last.iov_base) + last.iov_len == data) {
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

bool OutputFile::can_rewrite() const {
  if (sink_ != nullptr) return true;
  struct stat st;
  return fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
}

std::string OutputFile::rewrite_start(const std::string& bytes, bool for_exit) {
  int error = emit();
  if (error == 0 && !failed_) {
    if (sink_ != nullptr) {
      sink_->replace(0, std::min(bytes.size(), sink_->size()), bytes);
    } else if (fd_ >= 0) {
      std::size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          error = n < 0 ? errno : EIO;
          failed_ = true;
          break;
        }
        done += static_cast<std::size_t>(n);
      }
    }
  }
  if (error == 0) return {};
  if (!for_exit) fatal_error(failure_message(error));
  return failure_message(error);
}

int OutputFile::emit() {
  iovec* piece = pieces_.get();
  int count = piece_count_;
  piece_count_ = 0;
  used_ = 0;
  pending_ = 0;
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
  return format_message("Can't write %s output file %s: %s\n", kind_.c_str(), name_.c_str(),
                        std::strerror(error));
}
