#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bitreader/bit_reader.h"
#include "common/output_file.h"
#include "es/lpcm.h"
#include "sinks/wav.h"

namespace sinks {

// Where the payload of one stream goes. The router hands it each packet's payload, the
// reader positioned at its first byte.
class Sink {
 public:
  virtual ~Sink() = default;
  // Takes `count` payload bytes from the reader, consumed as `count` get_bits(8) would.
  virtual void take(BitReader& reader, std::uint64_t count) = 0;
  // Takes a copy of `size` payload bytes in hand (the data need not outlive the call).
  virtual void write(const std::uint8_t* data, std::size_t size) = 0;
  // Completes the file (a header that needs the final sizes) and closes it; fatal on failure.
  virtual void close() = 0;
  // For the way out of a fatal error: hands everything taken to the file as far as it can;
  // returns the message of a new failure, or an empty string. Never throws.
  virtual std::string flush_for_exit() = 0;
  // The file, when the payload goes to it as it is (no conversion); else nullptr. For a
  // reader that copies payload in hand straight to the file.
  virtual OutputFile* plain_file() { return nullptr; }
};

// The payload as it is, lent from the reader's buffer to the file.
class PlainSink : public Sink {
 public:
  explicit PlainSink(OutputFile& file) : file_(file) {}
  void take(BitReader& reader, std::uint64_t count) override { reader.copy_payload(count, file_); }
  void write(const std::uint8_t* data, std::size_t size) override { file_.write(data, size); }
  void close() override { file_.close(); }
  std::string flush_for_exit() override { return file_.flush_for_exit(); }
  OutputFile* plain_file() override { return &file_; }

 private:
  OutputFile& file_;
};

// DVD LPCM sample data as a WAV file. The header goes first with the largest sizes (what a
// reader of a pipe must assume); when the file is regular, the real sizes replace them at
// the end, after the pad byte that odd sample data needs.
// REQUIRES: LpcmToWav::supported(format).
class WavSink : public Sink {
 public:
  WavSink(OutputFile& file, const es::LpcmFormat& format);
  void take(BitReader& reader, std::uint64_t count) override;
  void write(const std::uint8_t* data, std::size_t size) override;
  void close() override;
  std::string flush_for_exit() override;

  const es::LpcmFormat& format() const { return format_; }
  // Sample bytes written so far (after conversion).
  std::uint64_t data_bytes() const { return data_bytes_; }

 private:
  // Appends the pad byte and puts the real sizes in the header; returns a failure message
  // when `for_exit`.
  std::string complete(bool for_exit);

  OutputFile& file_;
  es::LpcmFormat format_;
  LpcmToWav converter_;
  std::string converted_;
  std::uint64_t data_bytes_ = 0;
  bool completed_ = false;
};

}  // namespace sinks
