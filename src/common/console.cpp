#include "common/console.h"

#include <cerrno>
#include <cstdarg>

void Console::write(const std::string& text) {
  if (sink_ != nullptr) {
    sink_->append(text);
  } else if (std::fwrite(text.data(), 1, text.size(), stream_) != text.size()) {
    note_failure();
  }
}

void Console::printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (sink_ != nullptr) {
    char small[256];
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (length >= 0 && static_cast<std::size_t>(length) < sizeof small) {
      sink_->append(small, static_cast<std::size_t>(length));
    } else if (length > 0) {
      std::string text(static_cast<std::size_t>(length), '\0');
      std::vsnprintf(text.data(), text.size() + 1, format, args);
      sink_->append(text);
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
