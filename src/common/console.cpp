#include "common/console.h"

#include <cerrno>
#include <cstdarg>

#include "common/fatal_error.h"

void Console::write(const std::string& text) {
  before_write();
  if (sink_ != nullptr) {
    sink_->append(text);
  } else if (std::fwrite(text.data(), 1, text.size(), stream_) != text.size()) {
    note_failure();
  }
}

void Console::printf(const char* format, ...) {
  before_write();
  va_list args;
  va_start(args, format);
  if (sink_ != nullptr) {
    // Formatted once and appended as it is when it fits a line's buffer, as nearly every
    // message does; else through a string of its length.
    char line[256];
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(line, sizeof line, format, copy);
    va_end(copy);
    if (length >= 0 && static_cast<std::size_t>(length) < sizeof line) {
      sink_->append(line, static_cast<std::size_t>(length));
    } else {
      sink_->append(vformat_message(format, args));
    }
  } else if (std::vfprintf(stream_, format, args) < 0) {
    note_failure();
  }
  va_end(args);
}

int Console::finish() {
  if (stream_ != nullptr && (std::fflush(stream_) != 0 || std::ferror(stream_))) note_failure();
  return error_;
}

void Console::note_failure() {
  if (error_ == 0) error_ = errno != 0 ? errno : EIO;
}
