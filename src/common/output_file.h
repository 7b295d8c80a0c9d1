#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "common/lending.h"

// What the own buffers of one run's output files take together (see OutputFile): the run
// owns it, so that runs side by side (the library's callers, threads) do not share it.
struct BufferBudget {
  std::size_t used = 0;
};

// One of the two output files: the payload of one stream, written strictly forward.
//
// Payload usually arrives as runs that lie in the reader's input buffer. Those are not copied:
// the file keeps a list of (pointer, length) pieces and hands the whole list to one writev()
// when it is flushed, so every payload byte is copied once, by the kernel, as in a plain file
// copy. Single bytes, and the borrowed bytes of a stream that sends little, go to a buffer of
// its own, also referenced from the list.
//
// A failed write, flush or close ends the run through fatal_error with
// "Can't write <kind> output file <name>: <reason>\n", so lost data never passes for success.
class OutputFile final : public Borrower {
 public:
  // `kind` is "video", "audio" or "stream e0"...; `name` is the file name as the user gave it.
  // Its own buffer counts against `budget`, which must outlive it; without one, against a
  // budget of its own.
  OutputFile(std::string kind, std::string name, BufferBudget& budget);
  OutputFile(std::string kind, std::string name);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Takes ownership of `fd`, an open file created for writing.
  void attach_fd(int fd);
  // Collects everything written into `*sink` instead of a file (tests, fuzzing).
  void attach_memory(std::string* sink);
  // Everything below REQUIRES that one of the two was called.
  int fd() const { return fd_; }

  // Appends one byte.
  void put(std::uint8_t byte);
  // Appends a copy of `size` bytes (for data made on the way, such as converted samples).
  void write(const std::uint8_t* data, std::size_t size);
  // The same as write(), inline for the common case of a short copy (a transport packet's
  // payload) that fits the own buffer behind the last piece, which lies there too.
  void append(const std::uint8_t* data, std::size_t size) {
    if (piece_count_ > 0 && size <= capacity_ - used_) {
      iovec& last = pieces_[piece_count_ - 1];
      std::uint8_t* const at = buffer_.get() + used_;
      if (static_cast<std::uint8_t*>(last.iov_base) + last.iov_len == at && is_own(last.iov_base)) {
        std::memcpy(at, data, size);
        last.iov_len += size;
        used_ += size;
        pending_ += size;
        return;
      }
    }
    write(data, size);
  }
  // Appends `size` bytes without copying them (a run of at most kCopyBelow bytes is copied).
  // REQUIRES: data[0, size) stays unchanged until the next release_borrowed(), flush(),
  // close() or flush_for_exit() (the reader releases before it reuses its buffer).
  void write_borrowed(const std::uint8_t* data, std::size_t size);
  // Ends every reference to borrowed bytes: a large amount is written to the file at once, a
  // small one (a stream with few packets per block, audio say) is copied into the file's own
  // buffer, so that a trickle of data does not cost a system call per block. With nothing
  // borrowed it does nothing: copies wait in the own buffer until it is full, so that a file
  // filled by copies is written in writes of the buffer's size, whatever the reader's block.
  void release_borrowed() override;

  // Hands everything appended so far to the file; fatal on failure.
  void flush();
  // Flushes and closes; fatal on failure. Afterwards the object is closed.
  void close();
  // For the way out of a fatal error: flushes what it can and returns the message of a new
  // failure, or an empty string. Never throws.
  std::string flush_for_exit();

  // True when the start of the file can be written again (a regular file, or memory).
  bool can_rewrite() const;
  // Flushes, then writes `bytes` over the start of the file (a header whose sizes are known
  // only at the end). REQUIRES: can_rewrite(), and at least bytes.size() bytes written.
  // Fatal on failure; returns the message instead when `for_exit` (never throws then).
  std::string rewrite_start(const std::string& bytes, bool for_exit = false);

 private:
  // The own buffer: kBufferSize at first (kSmallBuffer when that would take the files'
  // buffers together past kOwnBudget), doubled while copies fill it, up to kLargeBuffer, as
  // long as they stay within kOwnBudget. The files are those of one budget: one run's.
  static constexpr std::size_t kBufferSize = 16 * 1024;
  static constexpr std::size_t kSmallBuffer = 4 * 1024;
  static constexpr std::size_t kLargeBuffer = 1024 * 1024;
  static constexpr std::size_t kOwnBudget = 2 * 1024 * 1024;
  static constexpr std::size_t kCopyAtMost = 16 * 1024;  // release_borrowed() copies up to this
  static constexpr std::size_t kCopyBelow = 512;         // write_borrowed() copies runs this short
  static constexpr int kMaxPieces = 1024;                // IOV_MAX on Linux

  void add_piece(const std::uint8_t* data, std::size_t size);
  // True when `data` lies in the file's own buffer. Pieces are only ever joined within one
  // side, so that release_borrowed() can tell every piece it must copy.
  bool is_own(const void* data) const {
    const auto* p = static_cast<const std::uint8_t*>(data);
    return p >= buffer_.get() && p < buffer_.get() + capacity_;
  }
  // Writes the pieces to the file or the sink and empties the list; returns 0 or the errno of
  // the failure.
  int emit();
  std::string failure_message(int error) const;

  std::string kind_;
  std::string name_;
  int fd_ = -1;
  std::string* sink_ = nullptr;
  bool failed_ = false;  // a failure was reported already; later output is dropped
  void grow();
  BufferBudget own_budget_;  // when no run's budget is given
  BufferBudget* budget_;     // the own buffers of the run's files: the run's, or own_budget_
  std::size_t capacity_ = 0;
  std::unique_ptr<std::uint8_t[]> buffer_;  // single bytes
  std::size_t used_ = 0;
  std::unique_ptr<iovec[]> pieces_;
  int piece_count_ = 0;
  std::size_t pending_ = 0;  // bytes in the pieces
};
