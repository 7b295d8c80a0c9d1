#include <array>

#include "es/bit_cursor.h"
#include "es/es.h"
#include "es/nal_unit.h"

namespace es {
namespace {

constexpr int kVpsNalType = 32;
constexpr int kSpsNalType = 33;
constexpr int kMaxSubLayersMinus1 = 6;
// Far more than a VPS or SPS needs up to the fields read: eight sub-layer profiles of 11 bytes.
constexpr std::size_t kMaxHeaderBytes = 256;
constexpr std::uint32_t kMaxSize = 16888;  // samples: level 6.2's limit, sqrt(8 x 35651584)

// general_level_idc: thirty times the level.
bool defined_level(std::uint32_t l) {
  switch (l) {
    case 30:
    case 60:
    case 63:
    case 90:
    case 93:
    case 120:
    case 123:
    case 150:
    case 153:
    case 156:
    case 180:
    case 183:
    case 186:
      return true;
    default:
      return false;
  }
}

struct ProfileTierLevel {
  int profile = 0;
  int level = 0;
};

// profile_tier_level(1, max_sub_layers_minus1): the general profile must be one of 1..11 (Main
// .. SCC), by its idc or by a compatibility flag, with profile space 0 and a defined level.
std::optional<ProfileTierLevel> read_profile_tier_level(BitCursor& c, int max_sub_layers_minus1) {
  const std::uint32_t profile_space = c.get(2);
  c.skip(1);  // general_tier_flag
  const std::uint32_t profile = c.get(5);
  const std::uint32_t compatibility = c.get(32);
  c.skip(4);   // progressive, interlaced, non_packed, frame_only
  c.skip(43);  // constraint flags
  c.skip(1);   // general_inbld_flag or reserved
  const std::uint32_t level = c.get(8);
  bool sub_profile[8] = {};
  bool sub_level[8] = {};
  for (int i = 0; i < max_sub_layers_minus1; ++i) {
    sub_profile[i] = c.get(1) != 0;
    sub_level[i] = c.get(1) != 0;
  }
  if (max_sub_layers_minus1 > 0) c.skip(2 * (8 - max_sub_layers_minus1));  // reserved_zero_2bits
  for (int i = 0; i < max_sub_layers_minus1; ++i) {
    if (sub_profile[i]) c.skip(88);
    if (sub_level[i]) c.skip(8);
  }
  // Flag j is bit 31 - j of the 32.
  const bool compatible = (compatibility & 0x7FF00000u) != 0;
  if (profile_space != 0 || !((profile >= 1 && profile <= 11) || compatible) ||
      !defined_level(level)) {
    return std::nullopt;
  }
  return ProfileTierLevel{static_cast<int>(profile), static_cast<int>(level)};
}

// The VPS or SPS whose two-byte NAL header is at `at`, read past its profile_tier_level
// (VPS) or through its conformance window (SPS).
std::optional<VideoCodecHeader> parameter_set_at(std::span<const std::uint8_t> b, std::size_t at,
                                                 int type) {
  std::array<std::uint8_t, kMaxHeaderBytes> rbsp{};
  const std::size_t n = unescape_nal(b, at + 2, rbsp);
  BitCursor c(std::span<const std::uint8_t>(rbsp.data(), n), 0);
  VideoCodecHeader h;
  h.codec = VideoCodec::hevc;
  h.offset = at - 3;
  c.skip(4);  // vps_video_parameter_set_id / sps_video_parameter_set_id
  int max_sub_layers_minus1 = 0;
  if (type == kVpsNalType) {
    c.skip(2);  // vps_base_layer_internal_flag, vps_base_layer_available_flag
    c.skip(6);  // vps_max_layers_minus1
    max_sub_layers_minus1 = static_cast<int>(c.get(3));
    c.skip(1);                                     // vps_temporal_id_nesting_flag
    if (c.get(16) != 0xFFFF) return std::nullopt;  // vps_reserved_0xffff_16bits
  } else {
    max_sub_layers_minus1 = static_cast<int>(c.get(3));
    c.skip(1);  // sps_temporal_id_nesting_flag
  }
  if (max_sub_layers_minus1 > kMaxSubLayersMinus1) return std::nullopt;
  const std::optional<ProfileTierLevel> ptl = read_profile_tier_level(c, max_sub_layers_minus1);
  if (!ptl) return std::nullopt;
  h.profile = ptl->profile;
  h.level = ptl->level;
  if (type == kVpsNalType) {
    if (c.exhausted()) return std::nullopt;
    return h;
  }
  if (read_ue(c) > 15) return std::nullopt;  // sps_seq_parameter_set_id
  const std::uint32_t chroma_format = read_ue(c);
  if (chroma_format > 3) return std::nullopt;
  bool separate_planes = false;
  if (chroma_format == 3) separate_planes = c.get(1) != 0;
  const std::uint32_t width = read_ue(c);
  const std::uint32_t height = read_ue(c);
  std::uint32_t window[4] = {0, 0, 0, 0};  // left, right, top, bottom
  if (c.get(1) != 0) {
    for (std::uint32_t& v : window) v = read_ue(c);
  }
  // The sizes are multiples of the smallest coding block, 8 at least.
  if (c.exhausted() || width == 0 || height == 0 || width > kMaxSize || height > kMaxSize ||
      width % 8 != 0 || height % 8 != 0) {
    return std::nullopt;
  }
  const bool chroma = chroma_format != 0 && !separate_planes;
  const std::int64_t unit_x = chroma && chroma_format != 3 ? 2 : 1;
  const std::int64_t unit_y = chroma && chroma_format == 1 ? 2 : 1;
  const std::int64_t shown_width = static_cast<std::int64_t>(width) -
                                   unit_x * (static_cast<std::int64_t>(window[0]) + window[1]);
  const std::int64_t shown_height = static_cast<std::int64_t>(height) -
                                    unit_y * (static_cast<std::int64_t>(window[2]) + window[3]);
  if (shown_width <= 0 || shown_height <= 0) return std::nullopt;
  h.width = static_cast<int>(shown_width);
  h.height = static_cast<int>(shown_height);
  return h;
}

// The NAL unit type of a VPS or SPS header at `at` that may start a stream: forbidden_zero_bit
// 0, nuh_layer_id 0 and nuh_temporal_id_plus1 1 (parameter sets belong to the lowest
// sub-layer); 0 for anything else.
int parameter_set_type(std::span<const std::uint8_t> b, std::size_t at) {
  if (at + 2 > b.size()) return 0;
  const int type = (b[at] >> 1) & 0x3F;
  const int layer = ((b[at] & 1) << 5) | (b[at + 1] >> 3);
  const int temporal_id_plus1 = b[at + 1] & 7;
  if ((b[at] & 0x80) != 0 || layer != 0 || temporal_id_plus1 != 1) return 0;
  return type == kVpsNalType || type == kSpsNalType ? type : 0;
}

}  // namespace

std::optional<VideoCodecHeader> find_hevc(std::span<const std::uint8_t> bytes) {
  for (std::size_t i = next_nal_start_code(bytes, 0); i < bytes.size();
       i = next_nal_start_code(bytes, i + 1)) {
    const int type = parameter_set_type(bytes, i + 3);
    if (type == 0) continue;
    std::optional<VideoCodecHeader> h = parameter_set_at(bytes, i + 3, type);
    if (!h) continue;
    // A VPS comes before the SPS that tells the size.
    for (std::size_t j = next_nal_start_code(bytes, i + 3); type == kVpsNalType && j < bytes.size();
         j = next_nal_start_code(bytes, j + 1)) {
      if (parameter_set_type(bytes, j + 3) != kSpsNalType) continue;
      if (const std::optional<VideoCodecHeader> sps = parameter_set_at(bytes, j + 3, kSpsNalType)) {
        h->width = sps->width;
        h->height = sps->height;
        break;
      }
    }
    return h;
  }
  return std::nullopt;
}

}  // namespace es
