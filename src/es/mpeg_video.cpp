#include <numeric>

#include "es/bit_cursor.h"
#include "es/es.h"
#include "es/nal_unit.h"

namespace es {
namespace {

constexpr std::uint8_t kSequenceHeaderCode = 0xB3;
constexpr std::uint8_t kExtensionStartCode = 0xB5;
constexpr int kSequenceExtensionId = 1;
constexpr std::uint32_t kVariableBitRate = 0x3FFFF;

struct Rate {
  int num;
  int den;
};
// frame_rate_code 1..8; 0 is forbidden and 9..15 are reserved.
constexpr Rate kFrameRates[9] = {{0, 0},  {24000, 1001}, {24, 1},       {25, 1}, {30000, 1001},
                                 {30, 1}, {50, 1},       {60000, 1001}, {60, 1}};

bool start_code_at(std::span<const std::uint8_t> b, std::size_t i) {
  return i + 3 < b.size() && b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1;
}

// The sequence header whose start code is at `at`, with the sequence extension after it if
// there is one; nullopt when the header is cut off or invalid.
std::optional<VideoHeader> sequence_header_at(std::span<const std::uint8_t> b, std::size_t at) {
  BitCursor c(b, at + 4);
  VideoHeader h;
  h.offset = at;
  h.width = static_cast<int>(c.get(12));
  h.height = static_cast<int>(c.get(12));
  h.aspect_ratio_code = static_cast<int>(c.get(4));
  h.frame_rate_code = static_cast<int>(c.get(4));
  const std::uint32_t bit_rate_value = c.get(18);
  c.skip(1);   // marker
  c.skip(10);  // vbv_buffer_size
  c.skip(1);   // constrained_parameters_flag
  if (c.get(1) != 0) c.skip(64 * 8);  // load_intra_quantiser_matrix, then the matrix
  if (c.get(1) != 0) c.skip(64 * 8);  // load_non_intra_quantiser_matrix, then the matrix
  if (c.exhausted() || h.width == 0 || h.height == 0 || h.aspect_ratio_code == 0 ||
      h.frame_rate_code == 0) {
    return std::nullopt;
  }

  std::uint32_t bit_rate_ext = 0;
  int ext_n = 0;
  int ext_d = 0;
  std::size_t next = static_cast<std::size_t>(c.byte_position_rounded_up());
  while (next < b.size() && b[next] == 0 && !start_code_at(b, next)) ++next;
  // The extension's fields end in its sixth byte after the start code.
  if (start_code_at(b, next) && next + 10 <= b.size() && b[next + 3] == kExtensionStartCode &&
      (b[next + 4] >> 4) == kSequenceExtensionId) {
    BitCursor e(b, next + 4);
    e.skip(4);  // extension id
    e.skip(8);  // profile_and_level_indication
    e.skip(1);  // progressive_sequence
    e.skip(2);  // chroma_format
    h.width |= static_cast<int>(e.get(2) << 12);
    h.height |= static_cast<int>(e.get(2) << 12);
    bit_rate_ext = e.get(12);
    e.skip(1);  // marker
    e.skip(8);  // vbv_buffer_size_extension
    e.skip(1);  // low_delay
    ext_n = static_cast<int>(e.get(2));
    ext_d = static_cast<int>(e.get(5));
    h.mpeg2 = true;
  }

  if (h.frame_rate_code <= 8) {
    const Rate r = kFrameRates[h.frame_rate_code];
    const int num = r.num * (ext_n + 1);
    const int den = r.den * (ext_d + 1);
    const int g = std::gcd(num, den);
    h.frame_rate_num = num / g;
    h.frame_rate_den = den / g;
  }
  if (bit_rate_value != kVariableBitRate || bit_rate_ext != 0) {
    h.bit_rate = ((static_cast<std::int64_t>(bit_rate_ext) << 18) | bit_rate_value) * 400;
  }
  return h;
}

}  // namespace

std::optional<VideoHeader> parse_mpeg_video(std::span<const std::uint8_t> bytes) {
  for (std::size_t i = next_nal_start_code(bytes, 0); i < bytes.size();
       i = next_nal_start_code(bytes, i + 1)) {
    if (bytes[i + 3] != kSequenceHeaderCode) continue;
    if (auto h = sequence_header_at(bytes, i)) return h;
  }
  return std::nullopt;
}

const char* mpeg2_aspect_ratio(int aspect_ratio_code) {
  switch (aspect_ratio_code) {
    case 1:
      return "1:1";
    case 2:
      return "4:3";
    case 3:
      return "16:9";
    case 4:
      return "2.21:1";
    default:
      return "";
  }
}

}  // namespace es
