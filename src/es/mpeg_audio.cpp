/*
 * Decodes the four-byte MPEG audio frame header into format, rates, channels and frame size, and
 * maps a decoded audio header to its codec. parse_mpeg_audio hands decode_mpeg_audio to find_frame
 * as the test for one position, so the decoder judges a single offset and does no searching
 * itself. The size comes from bit rate, sample rate and padding, so both rates are settled first.
 */
#include "es/bit_cursor.h"
#include "es/es.h"
#include "es/frame_search.h"

namespace es {
namespace {

constexpr int kHeaderBytes = 4;

// kbit/s by bitrate_index 1..14 (0, free format, and 15 are refused before the look-up).
constexpr int kBitRates[5][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 layer III
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2/2.5 I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2/2.5 II, III
};
constexpr int kSampleRates[3] = {44100, 48000, 32000};  // MPEG-1; MPEG-2 halves, 2.5 quarters

}  // namespace

std::optional<Frame> decode_mpeg_audio(std::span<const std::uint8_t> b, std::size_t at) {
  // `at` must not exceed b.size(): the subtraction is unsigned and would wrap.
  if (b.size() - at < kHeaderBytes || b[at] != 0xFF || (b[at + 1] & 0xE0) != 0xE0) {
    return std::nullopt;
  }
  BitCursor c(b, at);
  c.skip(11);
  const std::uint32_t version_bits = c.get(2);
  const std::uint32_t layer_bits = c.get(2);
  c.skip(1);  // protection_absent
  const std::uint32_t bitrate_index = c.get(4);
  const std::uint32_t frequency = c.get(2);
  const std::uint32_t padding = c.get(1);
  c.skip(1);  // private
  const std::uint32_t mode = c.get(2);
  // These refusals also keep the look-ups below in range: frequency 3 and bitrate index 15 lie
  // past the end of their tables.
  if (version_bits == 0b01 || layer_bits == 0b00 || bitrate_index == 0 || bitrate_index == 15 ||
      frequency == 3) {
    return std::nullopt;
  }
  Frame f;
  AudioHeader& h = f.header;
  h.format = AudioFormat::mpeg_audio;
  h.offset = at;
  h.layer = 4 - static_cast<int>(layer_bits);
  h.mpeg_version_x10 = version_bits == 0b11 ? 10 : version_bits == 0b10 ? 20 : 25;
  const bool mpeg1 = h.mpeg_version_x10 == 10;
  const int table = mpeg1 ? h.layer - 1 : (h.layer == 1 ? 3 : 4);
  const int kbps = kBitRates[table][bitrate_index];
  h.bit_rate = kbps * 1000;
  h.sample_rate = kSampleRates[frequency] >> (mpeg1 ? 0 : h.mpeg_version_x10 == 20 ? 1 : 2);
  h.channel_mask = mode == 3 ? kFrontCenter : kFrontLeft | kFrontRight;
  h.channels = mode == 3 ? 1 : 2;
  h.samples = h.layer == 1 ? 384 : h.layer == 2 || mpeg1 ? 1152 : 576;
  const int pad = static_cast<int>(padding);
  const int rate = static_cast<int>(h.bit_rate);
  if (h.layer == 1) {
    h.frame_size = (12 * rate / h.sample_rate + pad) * 4;
  } else if (h.layer == 2 || mpeg1) {
    // 144 is 1152 samples / 8 bits: 128 kbit/s at 44100 Hz gives 417 bytes, 418 with padding.
    h.frame_size = 144 * rate / h.sample_rate + pad;
  } else {
    h.frame_size = 72 * rate / h.sample_rate + pad;
  }
  // Bit rate, padding and channel mode stay out, so frames differing only in those share a family.
  f.family = version_bits << 4 | layer_bits << 2 | frequency;
  return f;
}

std::optional<AudioHeader> parse_mpeg_audio(std::span<const std::uint8_t> bytes) {
  return find_frame(bytes, kHeaderBytes, 0xFF, decode_mpeg_audio);
}

Codec codec_of(const AudioHeader& header) {
  switch (header.format) {
    case AudioFormat::mpeg_audio:
      return header.layer == 1 ? Codec::mp1 : header.layer == 2 ? Codec::mp2 : Codec::mp3;
    case AudioFormat::ac3:
      return Codec::ac3;
    case AudioFormat::eac3:
      return Codec::eac3;
    case AudioFormat::dts:
      return Codec::dts;
    case AudioFormat::aac:
      return Codec::aac;
    case AudioFormat::aac_latm:
      return Codec::aac_latm;
  }
  return Codec::unknown;
}

}  // namespace es
