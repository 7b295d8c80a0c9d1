/*
 * Decodes the sample format from the second LPCM byte alone by table look-up: 0x41 gives 20 bits,
 * 48000 Hz and two channels.
 */
#include "es/lpcm.h"

namespace es {

std::optional<LpcmFormat> parse_lpcm_header(std::span<const std::uint8_t> three_bytes) {
  if (three_bytes.size() < 3) return std::nullopt;
  static constexpr int kBits[4] = {16, 20, 24, 0};
  static constexpr int kSampleRates[4] = {48000, 96000, 44100, 32000};
  const std::uint8_t b = three_bytes[1];
  const int bits = kBits[b >> 6];
  if (bits == 0) return std::nullopt;
  return LpcmFormat{kSampleRates[(b >> 4) & 3], (b & 7) + 1, bits};
}

}  // namespace es
