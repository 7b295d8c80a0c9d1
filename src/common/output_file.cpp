#include "common/output_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/fatal_error.h"

OutputFile::OutputFile(const char* kind, std::string name)
    : kind_(kind), name_(std::move(name)), buffer_(new std::uint8_t[kBufferSize]) {}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

void OutputFile::attach_fd(int fd) { fd_ = fd; }

void OutputFile::attach_memory(std::string* sink) { sink_ = sink; }

void OutputFile::write(const std::uint8_t* data, std::size_t size) {
  if (size <= kBufferSize - used_) {
    std::memcpy(buffer_.get() + used_, data, size);
    used_ += size;
    return;
  }
  flush();
  if (size >= kBufferSize) {
    if (const int error = emit(data, size)) fatal_error(failure_message(error));
  } else {
    std::memcpy(buffer_.get(), data, size);
    used_ = size;
  }
}

void OutputFile::flush() {
  const std::size_t size = used_;
  used_ = 0;
  if (const int error = emit(buffer_.get(), size)) fatal_error(failure_message(error));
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
  const std::size_t size = used_;
  used_ = 0;
  if (const int error = emit(buffer_.get(), size)) return failure_message(error);
  return {};
}

int OutputFile::emit(const std::uint8_t* data, std::size_t size) {
  if (failed_ || size == 0) return 0;
  if (sink_ != nullptr) {
    sink_->append(reinterpret_cast<const char*>(data), size);
    return 0;
  }
  if (fd_ < 0) return 0;
  while (size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      failed_ = true;
      return n < 0 ? errno : EIO;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

std::string OutputFile::failure_message(int error) const {
  return format_message("Can't write %s output file %s: %s\n", kind_, name_.c_str(),
                        std::strerror(error));
}
