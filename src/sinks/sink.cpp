/*
 * Converts LPCM samples to WAV as they arrive, behind a provisional header that is rewritten once
 * the byte count is known.
 */
#include "sinks/sink.h"

namespace sinks {

WavSink::WavSink(OutputFile& file, const es::LpcmFormat& format)
    : file_(file), format_(format), converter_(format) {
  const std::string header = wav_header(format_, std::nullopt);
  file_.write(reinterpret_cast<const std::uint8_t*>(header.data()), header.size());
}

void WavSink::bytes(const std::uint8_t* data, std::size_t size, Lender*) {
  converted_.clear();
  converter_.convert({data, size}, converted_);
  file_.write(reinterpret_cast<const std::uint8_t*>(converted_.data()), converted_.size());
  data_bytes_ += converted_.size();
}

std::string WavSink::complete(bool for_exit) {
  // Both flush_for_exit and close come here; a second pass would add another pad byte.
  if (completed_) return {};
  completed_ = true;
  // The pad is not counted: 5 data bytes put 6 in the file, and the header is given 5.
  if (data_bytes_ % 2 != 0) file_.put(0);
  if (!file_.can_rewrite()) return {};
  return file_.rewrite_start(wav_header(format_, data_bytes_), for_exit);
}

void WavSink::close() {
  complete(false);
  file_.close();
}

std::string WavSink::flush_for_exit() {
  std::string failure = file_.flush_for_exit();
  if (failure.empty()) failure = complete(true);
  return failure;
}

}  // namespace sinks
