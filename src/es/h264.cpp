#include <array>

#include "es/bit_cursor.h"
#include "es/es.h"
#include "es/nal_unit.h"

namespace es {
namespace {

constexpr int kSpsNalType = 7;
// Room for the longest SPS up to its frame cropping fields: twelve 8x8 scaling lists of
// se(v) deltas at most 16 bits each come to 1.5 KiB.
constexpr std::size_t kMaxSpsBytes = 2048;
constexpr int kMaxSizeInMbs = 1024;  // 16384 samples: past every level's limit

bool defined_profile(std::uint32_t p) {
  switch (p) {
    case 66:
    case 77:
    case 88:
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135:
      return true;
    default:
      return false;
  }
}

// The profiles whose SPS carries chroma_format_idc, the bit depths and the scaling matrices.
bool has_chroma_fields(std::uint32_t p) {
  return defined_profile(p) && p != 66 && p != 77 && p != 88;
}

// level_idc: ten times the level (9 is level 1b).
bool defined_level(std::uint32_t l) {
  switch (l) {
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 20:
    case 21:
    case 22:
    case 30:
    case 31:
    case 32:
    case 40:
    case 41:
    case 42:
    case 50:
    case 51:
    case 52:
    case 60:
    case 61:
    case 62:
      return true;
    default:
      return false;
  }
}

// scaling_list(): delta_scale se(v) per coefficient until the next scale is 0.
bool skip_scaling_list(BitCursor& c, int size) {
  int last = 8;
  int next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0) {
      const std::int64_t delta = read_se(c);
      if (delta < -128 || delta > 127) return false;
      next = static_cast<int>((last + delta + 256) % 256);
    }
    last = next == 0 ? last : next;
  }
  return !c.exhausted();
}

// The SPS whose NAL header byte is at `at` (after 00 00 01), read through frame cropping.
std::optional<VideoCodecHeader> sps_at(std::span<const std::uint8_t> b, std::size_t at) {
  std::array<std::uint8_t, kMaxSpsBytes> rbsp{};
  const std::size_t n = unescape_nal(b, at + 1, rbsp);
  BitCursor c(std::span<const std::uint8_t>(rbsp.data(), n), 0);
  const std::uint32_t profile = c.get(8);
  const std::uint32_t constraint_flags = c.get(8);
  const std::uint32_t level = c.get(8);
  const std::uint32_t sps_id = read_ue(c);
  if (!defined_profile(profile) || (constraint_flags & 0x03) != 0 || !defined_level(level) ||
      sps_id > 31) {
    return std::nullopt;
  }
  std::uint32_t chroma_format = 1;
  bool separate_planes = false;
  if (has_chroma_fields(profile)) {
    chroma_format = read_ue(c);
    if (chroma_format > 3) return std::nullopt;
    if (chroma_format == 3) separate_planes = c.get(1) != 0;
    const std::uint32_t luma_depth = read_ue(c);
    const std::uint32_t chroma_depth = read_ue(c);
    if (luma_depth > 6 || chroma_depth > 6) return std::nullopt;
    c.skip(1);            // qpprime_y_zero_transform_bypass_flag
    if (c.get(1) != 0) {  // seq_scaling_matrix_present_flag
      const int lists = chroma_format == 3 ? 12 : 8;
      for (int i = 0; i < lists; ++i) {
        if (c.get(1) != 0 && !skip_scaling_list(c, i < 6 ? 16 : 64)) return std::nullopt;
      }
    }
  }
  if (read_ue(c) > 12) return std::nullopt;  // log2_max_frame_num_minus4
  const std::uint32_t poc_type = read_ue(c);
  if (poc_type > 2) return std::nullopt;
  if (poc_type == 0) {
    if (read_ue(c) > 12) return std::nullopt;  // log2_max_pic_order_cnt_lsb_minus4
  } else if (poc_type == 1) {
    c.skip(1);   // delta_pic_order_always_zero_flag
    read_se(c);  // offset_for_non_ref_pic
    read_se(c);  // offset_for_top_to_bottom_field
    const std::uint32_t cycle = read_ue(c);
    if (cycle > 255) return std::nullopt;
    for (std::uint32_t i = 0; i < cycle; ++i) read_se(c);
  }
  if (read_ue(c) > 16) return std::nullopt;  // max_num_ref_frames
  c.skip(1);                                 // gaps_in_frame_num_value_allowed_flag
  const std::uint32_t width_mbs = read_ue(c) + 1;
  const std::uint32_t height_units = read_ue(c) + 1;
  const bool frame_mbs_only = c.get(1) != 0;
  if (!frame_mbs_only) c.skip(1);        // mb_adaptive_frame_field_flag
  c.skip(1);                             // direct_8x8_inference_flag
  std::uint32_t crop[4] = {0, 0, 0, 0};  // left, right, top, bottom
  if (c.get(1) != 0) {
    for (std::uint32_t& v : crop) v = read_ue(c);
  }
  c.get(1);  // vui_parameters_present_flag: the last bit read must be inside the unit
  if (c.exhausted() || width_mbs > kMaxSizeInMbs || height_units > kMaxSizeInMbs) {
    return std::nullopt;
  }
  const int field_factor = frame_mbs_only ? 1 : 2;
  const bool chroma = chroma_format != 0 && !separate_planes;
  const int crop_x = chroma && chroma_format != 3 ? 2 : 1;
  const int crop_y = (chroma && chroma_format == 1 ? 2 : 1) * field_factor;
  const std::int64_t width = static_cast<std::int64_t>(width_mbs) * 16 -
                             crop_x * (static_cast<std::int64_t>(crop[0]) + crop[1]);
  const std::int64_t height = static_cast<std::int64_t>(height_units) * 16 * field_factor -
                              crop_y * (static_cast<std::int64_t>(crop[2]) + crop[3]);
  // A field-coded height counts its map units twice: the picture must still fit the limit.
  if (width <= 0 || height <= 0 || width > kMaxSizeInMbs * 16 || height > kMaxSizeInMbs * 16) {
    return std::nullopt;
  }
  VideoCodecHeader h;
  h.codec = VideoCodec::h264;
  h.offset = at - 3;
  h.profile = static_cast<int>(profile);
  h.level = static_cast<int>(level);
  h.width = static_cast<int>(width);
  h.height = static_cast<int>(height);
  return h;
}

}  // namespace

std::optional<VideoCodecHeader> find_h264(std::span<const std::uint8_t> bytes) {
  for (std::size_t i = next_nal_start_code(bytes, 0); i < bytes.size();
       i = next_nal_start_code(bytes, i + 1)) {
    // forbidden_zero_bit(1)=0 nal_ref_idc(2)!=0 nal_unit_type(5)=7: 0x27, 0x47 or 0x67.
    const std::uint8_t nal = i + 3 < bytes.size() ? bytes[i + 3] : 0;
    if (!nal_start_code_at(bytes, i) || (nal & 0x9F) != kSpsNalType || (nal & 0x60) == 0) continue;
    if (auto h = sps_at(bytes, i + 3)) return h;
  }
  return std::nullopt;
}

}  // namespace es
