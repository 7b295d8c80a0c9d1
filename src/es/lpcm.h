#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace es {

// The sample format of a DVD LPCM substream (private stream 1, substreams 0xa0-0xa7), as the
// WAV writer needs it.
struct LpcmFormat {
  int sample_rate = 0;
  int channels = 0;
  int bits_per_sample = 0;
};

// Reads the three LPCM bytes that follow the substream id, the frame count and the first
// access unit pointer in every LPCM packet:
//
//   byte 0: emphasis(1) mute(1) reserved(1) frame_number(5)
//   byte 1: quantization(2) sample_rate(2) reserved(1) channels_minus_1(3)
//   byte 2: dynamic_range(8)
//
// quantization 0, 1, 2 -> 16, 20, 24 bits per sample (3 is not defined: nullopt);
// sample_rate 0, 1, 2, 3 -> 48000, 96000, 44100, 32000 Hz; channels 1..8.
// Bytes 0 and 2 do not change the format and are not looked at. Only the first three bytes of
// `three_bytes` are read; fewer than three give nullopt.
std::optional<LpcmFormat> parse_lpcm_header(std::span<const std::uint8_t> three_bytes);

}  // namespace es
