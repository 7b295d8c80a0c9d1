#include <array>
#include <string>

#include "es/bit_cursor.h"
#include "es/es.h"
#include "es/nal_unit.h"
#include "es/video_facts.h"

namespace es {
namespace {

constexpr int kNonIdrSlice = 1;
constexpr int kPartitionA = 2;
constexpr int kIdrSlice = 5;
constexpr int kSeiNalType = 6;
constexpr int kSpsNalType = 7;
constexpr int kPpsNalType = 8;
// Room for the longest SPS up to its frame cropping fields: twelve 8x8 scaling lists of
// se(v) deltas at most 16 bits each come to 1.5 KiB.
constexpr std::size_t kMaxSpsBytes = 2048;
// An SEI unit is read this far for its picture timing message; an encoder's long user data
// before it (x264 writes 700 bytes) fits.
constexpr std::size_t kMaxSeiBytes = 2048;
constexpr int kMaxSizeInMbs = 1024;  // 16384 samples: past every level's limit
constexpr int kExtendedSar = 255;
constexpr int kPicTimingPayload = 1;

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

// ffprobe's name of a profile. constraint_set1 makes Baseline constrained, constraint_set3 the
// High 10, 4:2:2 and 4:4:4 profiles intra-only; the profiles ffmpeg has no name for are
// shown by their number.
std::string profile_name(int profile_idc, int constraint_flags) {
  const bool set1 = (constraint_flags & 0x40) != 0;
  const bool set3 = (constraint_flags & 0x10) != 0;
  switch (profile_idc) {
    case 66:
      return set1 ? "Constrained Baseline" : "Baseline";
    case 77:
      return "Main";
    case 88:
      return "Extended";
    case 100:
      return "High";
    case 110:
      return set3 ? "High 10 Intra" : "High 10";
    case 122:
      return set3 ? "High 4:2:2 Intra" : "High 4:2:2";
    case 244:
      return set3 ? "High 4:4:4 Intra" : "High 4:4:4 Predictive";
    case 44:
      return "CAVLC 4:4:4";
    case 118:
      return "Multiview High";
    case 128:
      return "Stereo High";
    default:
      return std::to_string(profile_idc);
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

// An se(v) code, or nullopt when it is too long or runs past the end.
std::optional<std::int64_t> read_se_checked(BitCursor& c) {
  const std::uint32_t k = read_ue(c);
  if (k == kBadExpGolomb) return std::nullopt;
  return (k & 1) != 0 ? (static_cast<std::int64_t>(k) + 1) / 2 : -static_cast<std::int64_t>(k / 2);
}

struct Sps {
  std::size_t offset = 0;  // of the start code
  int profile_idc = 0;
  int constraint_flags = 0;
  int level_idc = 0;
  std::uint32_t id = 0;
  bool separate_planes = false;
  int bit_depth_luma = 8;
  int log2_max_frame_num = 4;
  std::uint32_t poc_type = 0;
  int log2_max_poc_lsb = 4;
  bool delta_pic_order_always_zero = false;
  std::int64_t offset_for_top_to_bottom = 0;
  bool frame_mbs_only = true;
  int width = 0;
  int height = 0;
  // The VUI, as far as the facts need it; known when vui_read: the unit lies whole inside the
  // bytes and its VUI is one decoders accept (or there is none).
  bool vui_read = false;
  std::int64_t sar_num = 0;
  std::int64_t sar_den = 0;
  std::int64_t num_units_in_tick = 0;
  std::int64_t time_scale = 0;
  bool delays_present = false;  // a HRD is described: picture timing starts with two delays
  int cpb_removal_delay_length = 0;
  int dpb_output_delay_length = 0;
  bool pic_struct_present = false;
};

// hrd_parameters(); false when decoders refuse it.
bool read_hrd(BitCursor& c, Sps& s) {
  const std::uint32_t cpb_cnt_minus1 = read_ue(c);
  if (cpb_cnt_minus1 > 31) return false;
  c.skip(4 + 4);  // bit_rate_scale, cpb_size_scale
  for (std::uint32_t i = 0; i <= cpb_cnt_minus1; ++i) {
    read_ue(c);  // bit_rate_value_minus1
    read_ue(c);  // cpb_size_value_minus1
    c.skip(1);   // cbr_flag
  }
  c.skip(5);  // initial_cpb_removal_delay_length_minus1
  s.cpb_removal_delay_length = static_cast<int>(c.get(5)) + 1;
  s.dpb_output_delay_length = static_cast<int>(c.get(5)) + 1;
  c.skip(5);  // time_offset_length
  return true;
}

// vui_parameters(); false when it is cut or holds what decoders refuse (a reserved
// aspect_ratio_idc, more than 32 CPBs, more than 16 frames to reorder), and then the whole
// parameter set with it.
bool read_vui(BitCursor& c, Sps& s) {
  Fraction sar;
  const int idc = read_vui_start(c, sar);
  if (idc > 16 && idc != kExtendedSar) return false;  // reserved
  s.sar_num = sar.num;
  s.sar_den = sar.den;
  if (c.get(1) != 0) {  // chroma_loc_info_present_flag
    read_ue(c);
    read_ue(c);
  }
  if (c.get(1) != 0) {  // timing_info_present_flag
    s.num_units_in_tick = c.get(32);
    s.time_scale = c.get(32);
    c.skip(1);  // fixed_frame_rate_flag: decoders take the rate either way
  }
  const bool nal_hrd = c.get(1) != 0;
  if (nal_hrd && !read_hrd(c, s)) return false;
  const bool vcl_hrd = c.get(1) != 0;
  if (vcl_hrd && !read_hrd(c, s)) return false;
  s.delays_present = nal_hrd || vcl_hrd;
  if (s.delays_present) c.skip(1);  // low_delay_hrd_flag
  s.pic_struct_present = c.get(1) != 0;
  if (c.get(1) != 0) {                       // bitstream_restriction_flag
    c.skip(1);                               // motion_vectors_over_pic_boundaries_flag
    for (int i = 0; i < 4; ++i) read_ue(c);  // the byte and bit limits, the vector lengths
    if (read_ue(c) > 16) return false;       // max_num_reorder_frames
    read_ue(c);                              // max_dec_frame_buffering
  }
  return !c.exhausted();
}

// The SPS whose NAL header byte is at `at` (after 00 00 01), read through frame cropping and,
// when the unit lies whole inside `b`, its VUI.
std::optional<Sps> sps_at(std::span<const std::uint8_t> b, std::size_t at) {
  std::array<std::uint8_t, kMaxSpsBytes> rbsp{};
  const std::size_t n = unescape_nal(b, at + 1, rbsp);
  BitCursor c(std::span<const std::uint8_t>(rbsp.data(), n), 0);
  Sps s;
  const std::uint32_t profile = c.get(8);
  const std::uint32_t constraint_flags = c.get(8);
  const std::uint32_t level = c.get(8);
  s.id = read_ue(c);
  if (!defined_profile(profile) || (constraint_flags & 0x03) != 0 || !defined_level(level) ||
      s.id > 31) {
    return std::nullopt;
  }
  std::uint32_t chroma_format = 1;
  if (has_chroma_fields(profile)) {
    chroma_format = read_ue(c);
    if (chroma_format > 3) return std::nullopt;
    if (chroma_format == 3) s.separate_planes = c.get(1) != 0;
    const std::uint32_t luma_depth = read_ue(c);
    const std::uint32_t chroma_depth = read_ue(c);
    if (luma_depth > 6 || chroma_depth > 6) return std::nullopt;
    s.bit_depth_luma = 8 + static_cast<int>(luma_depth);
    c.skip(1);            // qpprime_y_zero_transform_bypass_flag
    if (c.get(1) != 0) {  // seq_scaling_matrix_present_flag
      const int lists = chroma_format == 3 ? 12 : 8;
      for (int i = 0; i < lists; ++i) {
        if (c.get(1) != 0 && !skip_scaling_list(c, i < 6 ? 16 : 64)) return std::nullopt;
      }
    }
  }
  const std::uint32_t log2_max_frame_num_minus4 = read_ue(c);
  if (log2_max_frame_num_minus4 > 12) return std::nullopt;
  s.log2_max_frame_num = 4 + static_cast<int>(log2_max_frame_num_minus4);
  s.poc_type = read_ue(c);
  if (s.poc_type > 2) return std::nullopt;
  if (s.poc_type == 0) {
    const std::uint32_t log2_max_poc_lsb_minus4 = read_ue(c);
    if (log2_max_poc_lsb_minus4 > 12) return std::nullopt;
    s.log2_max_poc_lsb = 4 + static_cast<int>(log2_max_poc_lsb_minus4);
  } else if (s.poc_type == 1) {
    s.delta_pic_order_always_zero = c.get(1) != 0;
    read_se(c);  // offset_for_non_ref_pic
    s.offset_for_top_to_bottom = read_se(c);
    const std::uint32_t cycle = read_ue(c);
    if (cycle > 255) return std::nullopt;
    for (std::uint32_t i = 0; i < cycle; ++i) read_se(c);
  }
  if (read_ue(c) > 16) return std::nullopt;  // max_num_ref_frames
  c.skip(1);                                 // gaps_in_frame_num_value_allowed_flag
  const std::uint32_t width_mbs = read_ue(c) + 1;
  const std::uint32_t height_units = read_ue(c) + 1;
  s.frame_mbs_only = c.get(1) != 0;
  if (!s.frame_mbs_only) c.skip(1);      // mb_adaptive_frame_field_flag
  c.skip(1);                             // direct_8x8_inference_flag
  std::uint32_t crop[4] = {0, 0, 0, 0};  // left, right, top, bottom
  if (c.get(1) != 0) {
    for (std::uint32_t& v : crop) v = read_ue(c);
  }
  // vui_parameters_present_flag: the last bit read must be inside the unit
  const bool vui_present = c.get(1) != 0;
  if (c.exhausted() || width_mbs > kMaxSizeInMbs || height_units > kMaxSizeInMbs) {
    return std::nullopt;
  }
  const int field_factor = s.frame_mbs_only ? 1 : 2;
  const bool chroma = chroma_format != 0 && !s.separate_planes;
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
  s.offset = at - 3;
  s.profile_idc = static_cast<int>(profile);
  s.constraint_flags = static_cast<int>(constraint_flags);
  s.level_idc = static_cast<int>(level);
  s.width = static_cast<int>(width);
  s.height = static_cast<int>(height);
  const bool whole = next_nal_start_code(b, at + 1) < b.size();
  s.vui_read = !vui_present || (whole && read_vui(c, s));
  return s;
}

// What a picture timing message says of the first picture (pic_struct 0..8), or why it says
// nothing.
enum class Timing { none, cut, frame, top_first, bottom_first, field };

Timing timing_of(int pic_struct) {
  switch (pic_struct) {
    case 0:  // frame
    case 7:  // frame doubling
    case 8:  // frame tripling
      return Timing::frame;
    case 3:  // top field, bottom field
    case 5:  // top, bottom, top repeated
      return Timing::top_first;
    case 4:
    case 6:
      return Timing::bottom_first;
    case 1:  // a field picture: its order is told by the pair's second field
    case 2:
      return Timing::field;
    default:  // reserved: decoders drop the message
      return Timing::none;
  }
}

// The first picture timing message in the SEI unit whose header byte is at `at`.
Timing sei_timing(std::span<const std::uint8_t> b, std::size_t at, const Sps& s) {
  std::array<std::uint8_t, kMaxSeiBytes> rbsp;
  const std::size_t n = unescape_nal(b, at + 1, rbsp);
  std::size_t i = 0;
  // sei_message(): payload type and size, each as bytes of 255 and a last byte below 255,
  // then the payload; until the stop bit's byte 0x80.
  while (i < n && !(rbsp[i] == 0x80 && i + 1 == n)) {
    std::size_t field[2] = {0, 0};
    for (std::size_t& v : field) {
      while (i < n && rbsp[i] == 0xFF) v += rbsp[i++];
      if (i == n) return Timing::cut;
      v += rbsp[i++];
    }
    const auto [type, size] = field;
    if (size > n - i) return Timing::cut;
    if (type == kPicTimingPayload) {
      BitCursor c(std::span<const std::uint8_t>(rbsp.data() + i, size), 0);
      if (s.delays_present) {
        c.skip(static_cast<std::uint64_t>(s.cpb_removal_delay_length + s.dpb_output_delay_length));
      }
      const int pic_struct = static_cast<int>(c.get(4));
      return c.exhausted() ? Timing::cut : timing_of(pic_struct);
    }
    i += size;
  }
  return Timing::none;
}

// The field order a slice header's picture order counts give a frame: top first when the
// bottom field counts later, progressive when both count alike. nullptr for a field picture,
// or when the slice or its PPS cannot be read.
const char* slice_field_order(std::span<const std::uint8_t> b, std::size_t at, const Sps& s,
                              const std::array<std::int8_t, 256>& bottom_poc_present) {
  std::array<std::uint8_t, 64> rbsp{};
  const std::size_t n = unescape_nal(b, at + 1, rbsp);
  BitCursor c(std::span<const std::uint8_t>(rbsp.data(), n), 0);
  const int type = b[at] & 0x1F;
  read_ue(c);                          // first_mb_in_slice
  if (read_ue(c) > 9) return nullptr;  // slice_type
  const std::uint32_t pps_id = read_ue(c);
  if (pps_id > 255 || bottom_poc_present[pps_id] < 0) return nullptr;
  const bool bottom_present = bottom_poc_present[pps_id] > 0;
  if (s.separate_planes) c.skip(2);  // colour_plane_id
  c.skip(static_cast<std::uint64_t>(s.log2_max_frame_num));
  if (!s.frame_mbs_only && c.get(1) != 0) return nullptr;  // field_pic_flag
  if (type == kIdrSlice) read_ue(c);                       // idr_pic_id
  std::int64_t bottom_minus_top = 0;
  if (s.poc_type == 0) {
    c.skip(static_cast<std::uint64_t>(s.log2_max_poc_lsb));
    if (bottom_present) {
      const std::optional<std::int64_t> delta = read_se_checked(c);
      if (!delta) return nullptr;
      bottom_minus_top = *delta;
    }
  } else if (s.poc_type == 1) {
    bottom_minus_top = s.offset_for_top_to_bottom;
    if (!s.delta_pic_order_always_zero) {
      if (!read_se_checked(c)) return nullptr;
      if (bottom_present) {
        const std::optional<std::int64_t> delta = read_se_checked(c);
        if (!delta) return nullptr;
        bottom_minus_top += *delta;
      }
    }
  }
  if (c.exhausted()) return nullptr;
  return bottom_minus_top > 0 ? "tt" : bottom_minus_top < 0 ? "bb" : "progressive";
}

// The field order ffprobe reports: that of the first picture after the SPS, from its picture
// timing message's pic_struct when the VUI says there is one, else from its picture order
// counts; nullptr when the bytes do not tell it. A frame-only stream without picture
// structures is progressive from its SPS alone.
const char* first_field_order(std::span<const std::uint8_t> b, const Sps& s) {
  if (!s.vui_read) return nullptr;
  if (s.frame_mbs_only && !s.pic_struct_present) return "progressive";
  // bottom_field_pic_order_in_frame_present_flag of each PPS of this SPS seen; -1 none seen.
  std::array<std::int8_t, 256> bottom_poc_present;
  bottom_poc_present.fill(-1);
  for (std::size_t i = next_nal_start_code(b, s.offset + 3); i < b.size();
       i = next_nal_start_code(b, i + 1)) {
    const std::size_t at = i + 3;
    const int type = b[at] & 0x1F;
    if (type == kSeiNalType && s.pic_struct_present) {
      switch (sei_timing(b, at, s)) {
        case Timing::none:
          break;
        case Timing::frame:
          return "progressive";
        case Timing::top_first:
          return "tt";
        case Timing::bottom_first:
          return "bb";
        case Timing::field:
          // A field's structure on a frame-only stream: decoders take it for a frame.
          return s.frame_mbs_only ? "progressive" : nullptr;
        case Timing::cut:
          return nullptr;
      }
    } else if (type == kPpsNalType) {
      std::array<std::uint8_t, 16> rbsp{};
      const std::size_t n = unescape_nal(b, at + 1, rbsp);
      BitCursor c(std::span<const std::uint8_t>(rbsp.data(), n), 0);
      const std::uint32_t pps_id = read_ue(c);
      const std::uint32_t sps_id = read_ue(c);
      c.skip(1);  // entropy_coding_mode_flag
      const bool bottom_present = c.get(1) != 0;
      if (!c.exhausted() && pps_id <= 255 && sps_id == s.id) {
        bottom_poc_present[pps_id] = bottom_present ? 1 : 0;
      }
    } else if (type == kNonIdrSlice || type == kPartitionA || type == kIdrSlice) {
      return slice_field_order(b, at, s, bottom_poc_present);
    }
  }
  return nullptr;
}

VideoCodecHeader header_of(std::span<const std::uint8_t> b, const Sps& s) {
  VideoCodecHeader h;
  h.codec = VideoCodec::h264;
  h.offset = s.offset;
  h.profile = s.profile_idc;
  h.level = s.level_idc;
  h.width = s.width;
  h.height = s.height;
  Facts& f = h.facts;
  f.width = s.width;
  f.height = s.height;
  f.profile = profile_name(s.profile_idc, s.constraint_flags);
  f.level = s.level_idc;
  f.bits_per_raw_sample = s.bit_depth_luma;
  if (!s.vui_read) return h;
  put_aspect_ratio(f, s.sar_num, s.sar_den);
  // A tick is a field's time: two to a frame.
  put_frame_rate(f, s.time_scale, 2 * s.num_units_in_tick);
  if (const char* order = first_field_order(b, s)) f.field_order = order;
  return h;
}

// The first SPS that checks out, from `bytes`' start; when `whole`, the first that also lies
// whole inside them.
std::optional<VideoCodecHeader> first_sps(std::span<const std::uint8_t> bytes, bool whole) {
  for (std::size_t i = next_nal_start_code(bytes, 0); i < bytes.size();
       i = next_nal_start_code(bytes, i + 1)) {
    // forbidden_zero_bit(1)=0 nal_ref_idc(2)!=0 nal_unit_type(5)=7: 0x27, 0x47 or 0x67.
    const std::uint8_t nal = bytes[i + 3];
    if ((nal & 0x9F) != kSpsNalType || (nal & 0x60) == 0) continue;
    const std::optional<Sps> s = sps_at(bytes, i + 3);
    if (!s || (whole && next_nal_start_code(bytes, i + 4) == bytes.size())) continue;
    return header_of(bytes, *s);
  }
  return std::nullopt;
}

}  // namespace

std::optional<VideoCodecHeader> find_h264(std::span<const std::uint8_t> bytes) {
  return first_sps(bytes, false);
}

std::optional<Facts> h264_facts(std::span<const std::uint8_t> bytes) {
  const std::optional<VideoCodecHeader> h = first_sps(bytes, true);
  if (!h) return std::nullopt;
  return h->facts;
}

}  // namespace es
