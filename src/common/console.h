#pragma once

#include <cstdio>
#include <string>

// A text channel as the tool writes it: standard output (progress characters, notes, trace,
// banner and usage) or standard error (warnings, fatal messages). Wraps a stdio stream, whose
// buffering the entry point chooses, or collects into a string (tests, fuzzing). Remembers the
// first failed write, so that lost output is reported instead of passing for success.
class Console {
 public:
  explicit Console(std::FILE* stream) : stream_(stream) {}
  explicit Console(std::string* sink) : sink_(sink) {}

  void put(char c) {
    if (sink_ != nullptr) {
      sink_->push_back(c);
    } else if (std::putc(c, stream_) == EOF) {
      note_failure();
    }
  }
  void write(const std::string& text);
  void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Flushes the stream. Returns 0 when everything written so far reached it, else the errno
  // of the first failure.
  int finish();

 private:
  void note_failure();

  std::FILE* stream_ = nullptr;
  std::string* sink_ = nullptr;
  int error_ = 0;  // errno of the first failed write, 0 while none failed
};
