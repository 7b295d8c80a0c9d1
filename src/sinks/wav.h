#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "es/lpcm.h"

namespace sinks {

// Turns the sample bytes of DVD LPCM packets (what follows the 3-byte LPCM header in each
// packet of substreams 0xA0-0xA7) into the sample data of a WAV file: interleaved,
// little-endian, 2 bytes a sample for 16 bits and 3 bytes for 20 and 24 bits.
//
// 16 bits: one sample is two bytes, big-endian, channels interleaved; each pair is swapped.
//
// 20 and 24 bits: the samples, taken in plain interleaved order (frame after frame, channel
// after channel), go in groups of four, G = 4 (two for mono, G = 2). A group stores the top
// 16 bits of its G samples first, big-endian, then the low bits of the same G samples:
//
//   24 bits, stereo (G = 4 samples: L0 R0 L1 R1), 12 bytes:
//     L0[23:16] L0[15:8] | R0[23:16] R0[15:8] | L1.. | R1.. | L0[7:0] R0[7:0] L1[7:0] R1[7:0]
//   20 bits, stereo, 10 bytes: the same eight top bytes, then one nibble a sample:
//     ... | L0[3:0] R0[3:0] (one byte, L0 in the high nibble) | L1[3:0] R1[3:0]
//   mono (G = 2: S0 S1): S0[hi16] S1[hi16] then S0 S1 low bits (2 bytes, or 1 for 20 bits).
//
// Groups run across frames when the channel count is not 1, 2, 4 or 8 (with 3 channels the
// first group holds frame 0 and channel 0 of frame 1), so the converter works in units of
// whole frames made of whole groups: 4 samples for 1, 2 and 4 channels, 8 samples (one
// frame) for 8 channels, 4 frames for 3, 5, 6 and 7 channels. These are the blocks ffmpeg's
// decoder works in, so a stream that ends inside a block loses the same samples there and
// the output is ffmpeg's byte for byte. 16 bits: a unit is one frame. A 20-bit sample
// becomes its 20 bits at the top of the 3-byte container, the low 4 bits zero.
//
// A unit split between two packets is carried over: its first bytes are held back until
// the next convert() brings the rest. Bytes still held at the end of the stream make no
// whole unit; the caller drops them, as ffmpeg does.
class LpcmToWav {
 public:
  // True for 16, 20 or 24 bits per sample and 1 to 8 channels.
  static bool supported(const es::LpcmFormat& format);

  // REQUIRES: supported(format). An unsupported format converts nothing (convert() appends
  // nothing and holds nothing back); it is never undefined behaviour.
  explicit LpcmToWav(const es::LpcmFormat& format);

  // Appends to `out` the WAV sample data of the held-back bytes followed by `in`, as far as
  // they make whole units; keeps the rest (fewer than unit_bytes()) for the next call.
  // Splitting a byte stream into calls anywhere gives the same output as one call.
  void convert(std::span<const std::uint8_t> in, std::string& out);

  // Bytes held back from earlier calls, 0 <= pending() < unit_bytes().
  std::size_t pending() const { return held_; }
  // Input bytes of one unit (see above); 0 for an unsupported format.
  std::size_t unit_bytes() const { return unit_in_; }
  // Output bytes of one unit, a whole number of WAV frames.
  std::size_t unit_output_bytes() const { return unit_out_; }

 private:
  // The largest unit: 24 bits, 7 channels: 4 frames = 28 samples = 7 groups of 12 bytes.
  static constexpr std::size_t kMaxUnit = 84;

  // Converts `units` whole units from `in` to `out` (unit_out_ bytes each).
  void convert_units(const std::uint8_t* in, std::size_t units, std::uint8_t* out) const;

  int bits_ = 0;
  std::size_t group_samples_ = 0;  // G: samples in a group (20 and 24 bits)
  std::size_t unit_groups_ = 0;    // groups in a unit (20 and 24 bits)
  std::size_t unit_in_ = 0;
  std::size_t unit_out_ = 0;
  std::array<std::uint8_t, kMaxUnit> held_bytes_{};
  std::size_t held_ = 0;
};

// The WAV header for samples of `format` as LpcmToWav writes them, up to the first sample
// byte:
//
//   "RIFF" riff_size(32) "WAVE"  "fmt " fmt_size(32) <fmt body>  "data" data_size(32)
//
// all numbers little-endian. The fmt body is the plain 16-byte PCM one (format tag 1) for
// 16 bits, mono or stereo, 48 kHz or less; otherwise it is the 40-byte extensible one
// (format tag 0xFFFE, cbSize 22, valid bits per sample: 16, 20 or 24, the channel mask, the
// PCM sub-format GUID), as ffmpeg's WAV writer chooses; where ffmpeg says 24 valid bits for
// 20-bit samples, this header says 20, so readers know the low 4 bits carry nothing. The
// header is otherwise the one `ffmpeg -bitexact -f wav` writes. The channel masks are those ffmpeg's
// LPCM decoder gives each channel count, its default layouts:
//
//   channels   1     2     3      4      5      6      7       8
//   layout     mono  stereo 2.1   4.0    5.0    5.1    6.1     7.1
//   mask       0x4   0x3   0xB    0x107  0x37   0x3F   0x70F   0x63F
//
// Block align is channels * 2 (16 bits) or channels * 3 (20 and 24 bits); bytes per second
// is block align * sample rate.
//
// `data_bytes` is the number of sample bytes that follow. riff_size is the header size - 8 +
// data_bytes, plus one when data_bytes is odd: the writer appends a zero pad byte after odd
// sample data, as RIFF chunks are padded to even sizes. A size that does not fit 32 bits is
// written as 0xFFFFFFFF (a file over 4 GiB cannot state its size in a WAV header; readers
// then take the data to the end of the file). Without `data_bytes` (the output cannot seek
// back, a pipe) both sizes are 0xFFFFFFFF, as streaming WAV writers do.
//
// REQUIRES: LpcmToWav::supported(format) and format.sample_rate > 0. Other formats give a
// header of the same form with the fields cut to their widths, and mask 0.
std::string wav_header(const es::LpcmFormat& format, std::optional<std::uint64_t> data_bytes);

// Where a file writer finds the two sizes to patch once the sample count is known. Writing
// wav_header(format, final_bytes) over the first `size` bytes of the file patches both at
// once (the header's size does not depend on data_bytes).
struct WavHeaderLayout {
  std::size_t size = 0;              // the whole header: 44 (plain PCM) or 68 (extensible)
  std::size_t riff_size_offset = 4;  // little-endian 32-bit riff_size
  std::size_t data_size_offset = 0;  // little-endian 32-bit data_size: size - 4
};
WavHeaderLayout wav_header_layout(const es::LpcmFormat& format);

}  // namespace sinks
