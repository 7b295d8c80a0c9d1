/*
 * Turns big-endian LPCM samples into little-endian WAV sample data and builds the header that goes
 * before it. The constructor derives the unit sizes from the format; convert() then consumes whole
 * units and carries a partial one to the next call in held_bytes_, so the calls on one converter
 * must follow stream order. The header functions keep no state and share one test for the
 * extensible form, which keeps the reported layout in step with the bytes written.
 */
#include "sinks/wav.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "common/bytes.h"

namespace sinks {

namespace {

constexpr std::uint32_t kUnknownSize = 0xFFFFFFFFu;

// Channel masks of the default layouts, by channel count (index 0 unused).
constexpr std::uint32_t kChannelMask[9] = {0, 0x4, 0x3, 0xB, 0x107, 0x37, 0x3F, 0x70F, 0x63F};

// Any one condition is enough: 16-bit stereo at 96000 Hz gets the extensible header, at 48000 Hz
// the plain one.
bool extensible(const es::LpcmFormat& format) {
  return format.channels > 2 || format.sample_rate > 48000 || format.bits_per_sample > 16;
}

// Saturates instead of truncating: 0x100000000 becomes 0xFFFFFFFF, where a bare cast would give 0.
std::uint32_t clamp32(std::uint64_t value) {
  return value > kUnknownSize ? kUnknownSize : static_cast<std::uint32_t>(value);
}

// One group of `g` samples (g = 2 or 4) of 20 or 24 bits: g top halves, then the low bits.
// Writes g little-endian 3-byte samples.
inline void convert_group24(const std::uint8_t* in, std::size_t g, std::uint8_t* out) {
  // The top halves take two bytes a sample, so the low bytes start at byte 8 for g = 4 and at byte
  // 4 for g = 2.
  const std::uint8_t* low = in + 2 * g;
  for (std::size_t k = 0; k < g; ++k) {
    out[3 * k] = low[k];
    out[3 * k + 1] = in[2 * k + 1];
    out[3 * k + 2] = in[2 * k];
  }
}

inline void convert_group20(const std::uint8_t* in, std::size_t g, std::uint8_t* out) {
  const std::uint8_t* low = in + 2 * g;
  for (std::size_t k = 0; k < g; ++k) {
    const std::uint8_t pair = low[k / 2];  // even sample: high nibble, odd sample: low nibble
    // A shared byte 0xAB gives 0xA0 to the even sample and 0xB0 to the odd one. The mask after the
    // shift drops the bits that moved above the byte.
    out[3 * k] = static_cast<std::uint8_t>(k % 2 == 0 ? pair & 0xF0 : (pair << 4) & 0xF0);
    out[3 * k + 1] = in[2 * k + 1];
    out[3 * k + 2] = in[2 * k];
  }
}

}  // namespace

bool LpcmToWav::supported(const es::LpcmFormat& format) {
  const int bits = format.bits_per_sample;
  return (bits == 16 || bits == 20 || bits == 24) && format.channels >= 1 &&
         format.channels <= 8;
}

LpcmToWav::LpcmToWav(const es::LpcmFormat& format) {
  // Leaves unit_in_ at 0, which convert() checks before it divides by it.
  if (!supported(format)) return;
  bits_ = format.bits_per_sample;
  const auto channels = static_cast<std::size_t>(format.channels);
  if (bits_ == 16) {
    unit_in_ = unit_out_ = 2 * channels;
    return;
  }
  group_samples_ = channels == 1 ? 2 : 4;
  // Three channels give 12 samples, so 3 groups of 4: at 20 bits 30 bytes come in and 36 go out.
  std::size_t samples = 4 * channels;  // 3, 5, 6, 7 channels: 4 frames
  if (channels == 1 || channels == 2 || channels == 4)
    samples = 4;
  else if (channels == 8)
    samples = 8;
  unit_groups_ = samples / group_samples_;
  // The product comes before the division: 4 * 20 / 8 is 10, while 20 / 8 taken first would be cut
  // to 2 and give 8.
  const std::size_t group_bytes = group_samples_ * bits_ / 8;  // 20 bits: 2.5 bytes a sample
  unit_in_ = unit_groups_ * group_bytes;
  unit_out_ = samples * 3;
}

void LpcmToWav::convert_units(const std::uint8_t* in, std::size_t units,
                              std::uint8_t* out) const {
  if (bits_ == 16) {
    const std::size_t bytes = units * unit_in_;
    for (std::size_t i = 0; i < bytes; i += 2) {
      out[i] = in[i + 1];
      out[i + 1] = in[i];
    }
    return;
  }
  const std::size_t groups = units * unit_groups_;
  const std::size_t g = group_samples_;
  const std::size_t group_bytes = g * static_cast<std::size_t>(bits_) / 8;
  if (bits_ == 24) {
    for (std::size_t i = 0; i < groups; ++i, in += group_bytes, out += 3 * g)
      convert_group24(in, g, out);
  } else {
    for (std::size_t i = 0; i < groups; ++i, in += group_bytes, out += 3 * g)
      convert_group20(in, g, out);
  }
}

void LpcmToWav::convert(std::span<const std::uint8_t> in, std::string& out) {
  if (unit_in_ == 0 || in.empty()) return;
  const std::uint8_t* next = in.data();
  std::size_t left = in.size();
  bool held_unit = false;
  // Tops up the held unit first, to keep the bytes in stream order. With 12-byte units, 5 bytes
  // held and 20 arriving, 7 complete the held unit, 12 convert straight from the input and 1 is
  // held again.
  if (held_ > 0) {
    const std::size_t take = std::min(unit_in_ - held_, left);
    std::memcpy(held_bytes_.data() + held_, next, take);
    held_ += take;
    next += take;
    left -= take;
    if (held_ < unit_in_) return;
    held_unit = true;
  }
  const std::size_t units = left / unit_in_;
  const std::size_t at = out.size();
  // The string grows once, before dst is taken, because a resize may move its buffer.
  out.resize(at + (units + (held_unit ? 1 : 0)) * unit_out_);
  auto* dst = reinterpret_cast<std::uint8_t*>(out.data()) + at;
  if (held_unit) {
    convert_units(held_bytes_.data(), 1, dst);
    dst += unit_out_;
    held_ = 0;
  }
  convert_units(next, units, dst);
  next += units * unit_in_;
  left -= units * unit_in_;
  // Reuses the buffer from its start, so the held unit must already be converted. The remainder is
  // shorter than a unit and therefore fits.
  if (left > 0) std::memcpy(held_bytes_.data(), next, left);
  held_ = left;
}

WavHeaderLayout wav_header_layout(const es::LpcmFormat& format) {
  WavHeaderLayout layout;
  layout.size = extensible(format) ? 68 : 44;
  layout.data_size_offset = layout.size - 4;
  return layout;
}

std::string wav_header(const es::LpcmFormat& format, std::optional<std::uint64_t> data_bytes) {
  const WavHeaderLayout layout = wav_header_layout(format);
  const bool ext = extensible(format);
  const int container_bits = format.bits_per_sample > 16 ? 24 : 16;
  const auto channels = static_cast<std::uint32_t>(format.channels);
  const auto rate = static_cast<std::uint32_t>(format.sample_rate);
  const std::uint32_t block_align = channels * static_cast<std::uint32_t>(container_bits / 8);
  const std::uint32_t mask =
      format.channels >= 1 && format.channels <= 8 ? kChannelMask[format.channels] : 0;

  std::uint32_t riff_size = kUnknownSize;
  std::uint32_t data_size = kUnknownSize;
  if (data_bytes) {
    const std::uint64_t n = *data_bytes;
    data_size = clamp32(n);
    // The pad byte counts in the RIFF size but not in the data size: 5 sample bytes after a
    // 44-byte header give data_size 5 and riff_size 42.
    const std::uint64_t rest = layout.size - 8 + (n & 1);
    // Checks for wraparound before adding, since a wrapped sum would be small and pass through
    // clamp32() unnoticed.
    riff_size = n > std::numeric_limits<std::uint64_t>::max() - rest ? kUnknownSize
                                                                      : clamp32(n + rest);
  }

  std::string out;
  out.reserve(layout.size);
  out += "RIFF";
  append_le32(out, riff_size);
  out += "WAVEfmt ";
  // 40 is the 16 plain bytes, the 2-byte cbSize and the 22 bytes it counts (2 + 4 + 16).
  append_le32(out, ext ? 40 : 16);
  append_le16(out, ext ? 0xFFFE : 1);
  append_le16(out, channels & 0xFFFF);
  append_le32(out, rate);
  append_le32(out, rate * block_align);
  append_le16(out, block_align & 0xFFFF);
  append_le16(out, static_cast<std::uint32_t>(container_bits));
  if (ext) {
    append_le16(out, 22);  // cbSize: the bytes that follow in the fmt body
    append_le16(out, static_cast<std::uint32_t>(format.bits_per_sample) & 0xFFFF);  // valid bits
    append_le32(out, mask);
    // KSDATAFORMAT_SUBTYPE_PCM, 00000001-0000-0010-8000-00aa00389b71, as stored.
    static constexpr char kPcmGuid[16] = {'\x01', '\x00', '\x00', '\x00', '\x00', '\x00',
                                          '\x10', '\x00', '\x80', '\x00', '\x00', '\xaa',
                                          '\x00', '\x38', '\x9b', '\x71'};
    // The length is explicit because the GUID contains zero bytes, which would end a C string
    // early.
    out.append(kPcmGuid, sizeof kPcmGuid);
  }
  out += "data";
  append_le32(out, data_size);
  return out;
}

}  // namespace sinks
