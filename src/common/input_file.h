#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

class ProgressMeter;

// Bytes from elsewhere than a file descriptor or memory: a DVD title's sectors in the order
// the title plays them.
class BlockSource {
 public:
  virtual ~BlockSource() = default;
  // Up to `capacity` bytes into `dst`, how many; 0 at the end. A failure is fatal
  // (fatal_error), with the source's own message.
  virtual std::size_t read(std::uint8_t* dst, std::size_t capacity) = 0;
};

// The input byte stream: an open file descriptor or, for tests and fuzzing, a block of
// memory. Only the bit reader reads from it, strictly forward; it never seeks.
class InputFile {
 public:
  InputFile() = default;
  // Reads from `fd` (not owned; the caller closes it); `name` is the file name as the user
  // gave it, for the message of a read error.
  static InputFile from_fd(int fd, std::string name);
  // Reads `bytes`, which must outlive the InputFile. With `max_read`, no read() delivers more
  // than that many bytes, as from a pipe (tests use it to cross every refill boundary).
  static InputFile from_memory(std::span<const std::uint8_t> bytes,
                               std::size_t max_read = SIZE_MAX);
  // Reads `source`, which must outlive the InputFile.
  static InputFile from_source(BlockSource& source);

  // Reads up to `capacity` bytes into `dst` and returns how many; 0 means the end of the
  // input, and the end is final: once read() has returned 0 it always does. A read error is
  // fatal: "Can't read input file <name>: <reason>\n".
  std::size_t read(std::uint8_t* dst, std::size_t capacity);

  // Bytes delivered by read() so far: the position reported when the input runs out.
  std::uint64_t bytes_read() const { return bytes_read_; }

  // From now on every read() that delivers bytes tells `meter` (not owned; nullptr for none,
  // the default) the new bytes_read(). Without a meter this costs one branch per read.
  void set_progress(ProgressMeter* meter) { progress_ = meter; }

 private:
  int fd_ = -1;
  BlockSource* source_ = nullptr;
  std::string name_;
  std::span<const std::uint8_t> memory_;
  std::size_t max_read_ = SIZE_MAX;
  bool at_end_ = false;
  std::uint64_t bytes_read_ = 0;
  ProgressMeter* progress_ = nullptr;
};
