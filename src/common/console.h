#pragma once

#include <cstdio>
#include <functional>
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
  // write() without the hook below: the status line's own drawing.
  void write_status(const std::string& text) {
    const bool was = in_hook_;
    in_hook_ = true;
    write(text);
    in_hook_ = was;
  }
  void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Flushes the stream. Returns 0 when everything written so far reached it, else the errno
  // of the first failure.
  int finish();

  // Called before each write() and printf() (not put()) while set, outside its own writes:
  // a status line on a terminal clears itself there, so that a message starts on a clean
  // line. nullptr: none.
  void set_before_write(std::function<void()> hook) { before_write_ = std::move(hook); }

 private:
  void note_failure();
  void before_write() {
    if (before_write_ && !in_hook_) {
      in_hook_ = true;
      before_write_();
      in_hook_ = false;
    }
  }

  std::function<void()> before_write_;
  bool in_hook_ = false;

  std::FILE* stream_ = nullptr;
  std::string* sink_ = nullptr;
  int error_ = 0;  // errno of the first failed write, 0 while none failed
};
