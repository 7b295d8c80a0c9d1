#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// One of the two output files: the payload of one stream, written strictly forward through a
// fixed buffer. A failed write, flush or close ends the run through fatal_error with
// "Can't write <kind> output file <name>: <reason>\n", so lost data never passes for success.
class OutputFile {
 public:
  // `kind` is "video" or "audio"; `name` is the file name as the user gave it.
  OutputFile(const char* kind, std::string name);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Takes ownership of `fd`, an open file created for writing.
  void attach_fd(int fd);
  // Collects everything written into `*sink` instead of a file (tests, fuzzing).
  void attach_memory(std::string* sink);
  bool is_open() const { return fd_ >= 0 || sink_ != nullptr; }
  int fd() const { return fd_; }

  void put(std::uint8_t byte) {
    if (used_ == kBufferSize) flush();
    buffer_[used_++] = byte;
  }
  // Appends `size` bytes. Large runs bypass the buffer and go straight to the file.
  void write(const std::uint8_t* data, std::size_t size);

  // Hands everything buffered to the file; fatal on failure.
  void flush();
  // Flushes and closes; fatal on failure. Afterwards the object is closed.
  void close();
  // For the way out of a fatal error: flushes what it can and returns the message of a new
  // failure, or an empty string. Never throws.
  std::string flush_for_exit();

  static constexpr std::size_t kBufferSize = 256 * 1024;

 private:
  // Writes `size` bytes to the file or the sink; returns 0 or the errno of the failure.
  int emit(const std::uint8_t* data, std::size_t size);
  std::string failure_message(int error) const;

  const char* kind_;
  std::string name_;
  int fd_ = -1;
  std::string* sink_ = nullptr;
  bool failed_ = false;  // a failure was reported already; later output is dropped
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t used_ = 0;
};
