#pragma once

#include <cstdarg>
#include <string>

// The one way a run stops early. The entry point (run_program) is the only place that
// catches it: it writes `message` unchanged to standard error, flushes standard output and
// both output files, and returns exit status 1. Nothing else may catch it.
struct FatalError {
  std::string message;
};

// Ends the run with `message` (which ends in a newline). Never returns.
[[noreturn]] void fatal_error(std::string message);

// printf-style formatting into a std::string, for messages that embed file names.
// The result is handed to fatal_error as it is: a '%' in a file name is just a character.
std::string format_message(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same with the arguments as a va_list (which it consumes).
std::string vformat_message(const char* format, va_list args);
