#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/output_file.h"
#include "es/es.h"
#include "es/lpcm.h"
#include "events/events.h"
#include "sinks/wav.h"

namespace sinks {

// Whether a stream goes out as WAV rather than as it is: DVD LPCM whose format its first
// packet gave (`lpcm`), in a format the converter takes.
inline bool goes_out_as_wav(const es::StreamInfo& info, const std::optional<es::LpcmFormat>& lpcm) {
  return info.codec == es::Codec::pcm_dvd && lpcm && LpcmToWav::supported(*lpcm);
}

// The payload as it is. Runs lent by the reader go to the file without a copy (the file
// keeps them until the reader changes its buffer); runs in hand are copied into the file's
// own buffer.
class PlainSink final : public events::Consumer {
 public:
  explicit PlainSink(OutputFile& file) : file_(file) {}
  void bytes(const std::uint8_t* data, std::size_t size, Lender* lender) override {
    if (lender != nullptr) {
      lender->keep(file_);
      file_.write_borrowed(data, size);
    } else {
      file_.append(data, size);
    }
  }
  void runs(const events::Runs& runs) override {
    const std::uint8_t* data = runs.data;
    if (runs.size == kTransportPayload) {
      // A transport packet's whole payload is a copy of known size: a few vector moves.
      for (std::size_t k = 0; k < runs.count; ++k, data += runs.stride) {
        file_.append(data, kTransportPayload);
      }
    } else {
      for (std::size_t k = 0; k < runs.count; ++k, data += runs.stride) {
        file_.append(data, runs.size);
      }
    }
  }
  void close() override { file_.close(); }
  std::string flush_for_exit() override { return file_.flush_for_exit(); }

 private:
  static constexpr std::size_t kTransportPayload = 184;
  OutputFile& file_;
};

// DVD LPCM sample data as a WAV file. The header goes first with the largest sizes (what a
// reader of a pipe must assume); when the file is regular, the real sizes replace them at
// the end, after the pad byte that odd sample data needs.
// REQUIRES: LpcmToWav::supported(format).
class WavSink final : public events::Consumer {
 public:
  WavSink(OutputFile& file, const es::LpcmFormat& format);
  void bytes(const std::uint8_t* data, std::size_t size, Lender* lender) override;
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
