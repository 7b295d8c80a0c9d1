/*
 * Throws the exception that ends a run and formats message text, measuring its length first.
 */
#include "common/fatal_error.h"

#include <cstdarg>
#include <cstdio>

void fatal_error(std::string message) { throw FatalError{std::move(message)}; }

std::string vformat_message(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  // The measuring pass used up only the copy, so `args` is still unread; the extra byte holds the
  // terminating zero.
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

std::string format_message(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformat_message(format, args);
  va_end(args);
  return text;
}
