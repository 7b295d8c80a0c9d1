#include <array>
#include <string>

#include "es/bit_cursor.h"
#include "es/es.h"
#include "es/nal_unit.h"
#include "es/video_facts.h"

namespace es {
namespace {

constexpr int kLastVclNalType = 31;
constexpr int kVpsNalType = 32;
constexpr int kSpsNalType = 33;
constexpr int kPrefixSeiNalType = 39;
constexpr int kMaxSubLayersMinus1 = 6;
// A VPS is read up to its timing: layer sets of up to 64 flags each come to 8 KiB at most,
// far more than any stream has; one read that far stops at the end of this room and says
// nothing of the timing.
constexpr std::size_t kMaxVpsBytes = 512;
// An SPS is read up to its VUI timing: its scaling lists come to 3 KiB at the most.
constexpr std::size_t kMaxSpsBytes = 4096;
constexpr std::size_t kMaxSeiBytes = 1024;
constexpr std::uint32_t kMaxSize = 16888;  // samples: level 6.2's limit, sqrt(8 x 35651584)
constexpr int kPicTimingPayload = 1;
constexpr std::uint32_t kMaxShortTermRefPicSets = 64;
constexpr std::uint32_t kMaxRefs = 16;
constexpr std::uint32_t kMaxLongTermRefPics = 32;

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
  // The profile as ffmpeg takes it: general_profile_idc, or when that is 0 the first
  // compatibility flag set after flag 0.
  int decoder_profile = 0;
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
  ProfileTierLevel ptl{static_cast<int>(profile), static_cast<int>(level),
                       static_cast<int>(profile)};
  for (int j = 1; ptl.decoder_profile == 0 && j < 32; ++j) {
    if ((compatibility >> (31 - j) & 1) != 0) ptl.decoder_profile = j;
  }
  return ptl;
}

// ffprobe's name of a profile; the ones ffmpeg has no name for are shown by their number.
std::string profile_name(int decoder_profile) {
  switch (decoder_profile) {
    case 1:
      return "Main";
    case 2:
      return "Main 10";
    case 3:
      return "Main Still Picture";
    case 4:
      return "Rext";
    default:
      return std::to_string(decoder_profile);
  }
}

// The VPS's frame timing, for the SPSs that name it.
struct VpsTiming {
  int id = -1;
  bool read = false;     // the VPS lies whole inside the bytes and was read through its timing
  bool present = false;  // vps_timing_info_present_flag
  std::int64_t num_units_in_tick = 0;
  std::int64_t time_scale = 0;
};

struct Vps {
  VideoCodecHeader header;  // without size and facts
  VpsTiming timing;
};

struct Sps {
  VideoCodecHeader header;  // without facts
  int vps_id = 0;
  int decoder_profile = 0;
  // The VUI, as far as the facts need it; known when vui_read: the unit lies whole inside the
  // bytes and was read through its VUI timing (or has no VUI).
  bool vui_read = false;
  std::int64_t sar_num = 0;
  std::int64_t sar_den = 0;
  bool frame_field_info = false;  // picture timing messages carry pic_struct
  std::int64_t num_units_in_tick = 0;
  std::int64_t time_scale = 0;
};

// The first fields of a VPS or SPS of NAL unit type `type`, through its profile_tier_level:
// `id` is the VPS's id (or the one the SPS names).
std::optional<ProfileTierLevel> read_start(BitCursor& c, int type, int& id,
                                           int& max_sub_layers_minus1) {
  id = static_cast<int>(c.get(4));  // vps_video_parameter_set_id / sps_video_parameter_set_id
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
  return read_profile_tier_level(c, max_sub_layers_minus1);
}

bool whole_at(std::span<const std::uint8_t> b, std::size_t at) {
  return next_nal_start_code(b, at) < b.size();
}

// sub_layer_ordering_info: the three counts of each sub-layer (of the highest alone when
// not present); false when the decoded pictures to keep pass 16.
bool skip_sub_layer_ordering(BitCursor& c, int max_sub_layers_minus1) {
  const bool all = c.get(1) != 0;
  for (int i = all ? 0 : max_sub_layers_minus1; i <= max_sub_layers_minus1; ++i) {
    if (read_ue(c) > 15) return false;  // max_dec_pic_buffering_minus1
    read_ue(c);                         // max_num_reorder_pics
    read_ue(c);                         // max_latency_increase_plus1
  }
  return true;
}

// The VPS whose NAL header is at `at`, read past its profile_tier_level and, when it lies
// whole inside `b`, through its timing.
std::optional<Vps> vps_at(std::span<const std::uint8_t> b, std::size_t at) {
  std::array<std::uint8_t, kMaxVpsBytes> rbsp;
  const std::size_t n = unescape_nal(b, at + 2, rbsp);
  BitCursor c(std::span<const std::uint8_t>(rbsp.data(), n), 0);
  Vps v;
  int max_sub_layers_minus1 = 0;
  const std::optional<ProfileTierLevel> ptl =
      read_start(c, kVpsNalType, v.timing.id, max_sub_layers_minus1);
  if (!ptl || c.exhausted()) return std::nullopt;
  v.header.codec = VideoCodec::hevc;
  v.header.offset = at - 3;
  v.header.profile = ptl->profile;
  v.header.level = ptl->level;
  if (!whole_at(b, at + 2) || !skip_sub_layer_ordering(c, max_sub_layers_minus1)) return v;
  const std::uint32_t max_layer_id = c.get(6);
  const std::uint32_t layer_sets_minus1 = read_ue(c);
  if (layer_sets_minus1 > 1023) return v;
  c.skip(static_cast<std::uint64_t>(layer_sets_minus1) * (max_layer_id + 1));
  v.timing.present = c.get(1) != 0;
  if (v.timing.present) {
    v.timing.num_units_in_tick = c.get(32);
    v.timing.time_scale = c.get(32);
  }
  v.timing.read = !c.exhausted();
  return v;
}

// scaling_list_data(): false when it is cut.
bool skip_scaling_list_data(BitCursor& c) {
  for (int size_id = 0; size_id < 4; ++size_id) {
    for (int matrix_id = 0; matrix_id < 6; matrix_id += size_id == 3 ? 3 : 1) {
      if (c.get(1) == 0) {  // scaling_list_pred_mode_flag
        read_ue(c);         // scaling_list_pred_matrix_id_delta
        continue;
      }
      const int coefficients = size_id == 0 ? 16 : 64;
      if (size_id > 1) read_se(c);  // scaling_list_dc_coef_minus8
      for (int i = 0; i < coefficients; ++i) read_se(c);
      if (c.exhausted()) return false;
    }
  }
  return true;
}

// The short-term reference picture sets of an SPS; false when one holds more pictures than a
// decoder keeps, or the sets are cut.
bool skip_short_term_ref_pic_sets(BitCursor& c, std::uint32_t count) {
  std::array<std::uint32_t, kMaxShortTermRefPicSets> delta_pocs{};
  for (std::uint32_t i = 0; i < count; ++i) {
    if (i != 0 && c.get(1) != 0) {  // inter_ref_pic_set_prediction_flag: from the set before
      c.skip(1);                    // delta_rps_sign
      if (read_ue(c) > 32767) return false;  // abs_delta_rps_minus1
      std::uint32_t kept = 0;
      for (std::uint32_t j = 0; j <= delta_pocs[i - 1]; ++j) {
        const bool used = c.get(1) != 0;
        if (used || c.get(1) != 0) ++kept;  // used_by_curr_pic_flag, else use_delta_flag
      }
      if (kept >= kMaxRefs * 2) return false;
      delta_pocs[i] = kept;
    } else {
      const std::uint32_t negative = read_ue(c);
      const std::uint32_t positive = read_ue(c);
      if (negative >= kMaxRefs || positive >= kMaxRefs) return false;
      for (std::uint32_t j = 0; j < negative + positive; ++j) {
        read_ue(c);  // delta_poc_minus1
        c.skip(1);   // used_by_curr_pic_flag
      }
      delta_pocs[i] = negative + positive;
    }
    if (c.exhausted()) return false;
  }
  return true;
}

// vui_parameters() up to its timing; false when it is cut.
bool read_vui(BitCursor& c, Sps& s) {
  // A reserved aspect_ratio_idc is passed over, without a ratio.
  Fraction sar;
  read_vui_start(c, sar);
  s.sar_num = sar.num;
  s.sar_den = sar.den;
  if (c.get(1) != 0) {  // chroma_loc_info_present_flag
    read_ue(c);
    read_ue(c);
  }
  c.skip(1);  // neutral_chroma_indication_flag
  c.skip(1);  // field_seq_flag
  s.frame_field_info = c.get(1) != 0;
  if (c.get(1) != 0) {  // default_display_window_flag
    for (int i = 0; i < 4; ++i) read_ue(c);
  }
  if (c.get(1) != 0) {  // vui_timing_info_present_flag
    s.num_units_in_tick = c.get(32);
    s.time_scale = c.get(32);
  }
  return !c.exhausted();
}

// The SPS whose NAL header is at `at`, read through its conformance window and, when it lies
// whole inside `b`, through its VUI timing.
std::optional<Sps> sps_at(std::span<const std::uint8_t> b, std::size_t at) {
  std::array<std::uint8_t, kMaxSpsBytes> rbsp;
  const std::size_t n = unescape_nal(b, at + 2, rbsp);
  BitCursor c(std::span<const std::uint8_t>(rbsp.data(), n), 0);
  Sps s;
  int max_sub_layers_minus1 = 0;
  const std::optional<ProfileTierLevel> ptl =
      read_start(c, kSpsNalType, s.vps_id, max_sub_layers_minus1);
  if (!ptl) return std::nullopt;
  VideoCodecHeader& h = s.header;
  h.codec = VideoCodec::hevc;
  h.offset = at - 3;
  h.profile = ptl->profile;
  h.level = ptl->level;
  s.decoder_profile = ptl->decoder_profile;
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
  if (!whole_at(b, at + 2)) return s;

  read_ue(c);  // bit_depth_luma_minus8
  read_ue(c);  // bit_depth_chroma_minus8
  const std::uint32_t log2_max_poc_lsb_minus4 = read_ue(c);
  if (log2_max_poc_lsb_minus4 > 12 || !skip_sub_layer_ordering(c, max_sub_layers_minus1)) {
    return s;
  }
  for (int i = 0; i < 6; ++i) read_ue(c);  // block sizes and transform hierarchy depths
  if (c.get(1) != 0 && c.get(1) != 0 && !skip_scaling_list_data(c)) return s;
  c.skip(1);            // amp_enabled_flag
  c.skip(1);            // sample_adaptive_offset_enabled_flag
  if (c.get(1) != 0) {  // pcm_enabled_flag
    c.skip(4 + 4);      // PCM sample bit depths
    read_ue(c);         // log2_min_pcm_luma_coding_block_size_minus3
    read_ue(c);         // log2_diff_max_min_pcm_luma_coding_block_size
    c.skip(1);          // pcm_loop_filter_disabled_flag
  }
  const std::uint32_t sets = read_ue(c);
  if (sets > kMaxShortTermRefPicSets || !skip_short_term_ref_pic_sets(c, sets)) return s;
  if (c.get(1) != 0) {  // long_term_ref_pics_present_flag
    const std::uint32_t long_term = read_ue(c);
    if (long_term > kMaxLongTermRefPics) return s;
    c.skip(static_cast<std::uint64_t>(long_term) * (log2_max_poc_lsb_minus4 + 4 + 1));
  }
  c.skip(1);  // sps_temporal_mvp_enabled_flag
  c.skip(1);  // strong_intra_smoothing_enabled_flag
  s.vui_read = c.get(1) == 0 ? !c.exhausted() : read_vui(c, s);
  return s;
}

// What the first picture's timing message tells, as ffprobe shows it: ffmpeg takes the
// structure of a field picture (pic_struct 1, 9, 11 for a top field, 2, 10, 12 for a bottom
// one) for the stream's field order as it stands, so a top field reads "progressive" and a
// bottom field "tt". nullptr for a frame, when there is no message or it is cut: ffprobe then
// goes by the pictures after.
const char* sei_field_order(std::span<const std::uint8_t> b, std::size_t at) {
  std::array<std::uint8_t, kMaxSeiBytes> rbsp;
  const std::size_t n = unescape_nal(b, at + 2, rbsp);
  std::size_t i = 0;
  while (i < n && !(rbsp[i] == 0x80 && i + 1 == n)) {
    std::size_t field[2] = {0, 0};  // payloadType, payloadSize
    for (std::size_t& v : field) {
      while (i < n && rbsp[i] == 0xFF) v += rbsp[i++];
      if (i == n) return nullptr;
      v += rbsp[i++];
    }
    const auto [type, size] = field;
    if (size > n - i) return nullptr;
    if (type == kPicTimingPayload) {
      if (size == 0) return nullptr;
      switch (rbsp[i] >> 4) {
        case 1:
        case 9:
        case 11:
          return "progressive";
        case 2:
        case 10:
        case 12:
          return "tt";
        default:
          return nullptr;
      }
    }
    i += size;
  }
  return nullptr;
}

// The NAL unit type of a header at `at` that a stream's pictures of the lowest layer and
// sub-layer carry: forbidden_zero_bit 0, nuh_layer_id 0; -1 for anything else.
int base_layer_type(std::span<const std::uint8_t> b, std::size_t at) {
  if (at + 2 > b.size()) return -1;
  const int layer = ((b[at] & 1) << 5) | (b[at + 1] >> 3);
  if ((b[at] & 0x80) != 0 || layer != 0) return -1;
  return (b[at] >> 1) & 0x3F;
}

const char* first_field_order(std::span<const std::uint8_t> b, std::size_t from, const Sps& s) {
  if (!s.frame_field_info) return nullptr;
  for (std::size_t i = next_nal_start_code(b, from); i < b.size();
       i = next_nal_start_code(b, i + 1)) {
    const int type = base_layer_type(b, i + 3);
    if (type == kPrefixSeiNalType) {
      if (const char* order = sei_field_order(b, i + 3)) return order;
    } else if (type >= 0 && type <= kLastVclNalType) {
      return nullptr;
    }
  }
  return nullptr;
}

VideoCodecHeader header_of(std::span<const std::uint8_t> b, const Sps& s, const VpsTiming* vps) {
  VideoCodecHeader h = s.header;
  Facts& f = h.facts;
  f.width = h.width;
  f.height = h.height;
  f.profile = profile_name(s.decoder_profile);
  f.level = h.level;
  if (!s.vui_read) return h;
  put_aspect_ratio(f, s.sar_num, s.sar_den);
  // Decoders take the VPS's timing before the SPS's, even one of zeros that tells nothing.
  if (vps == nullptr || (vps->read && !vps->present)) {
    put_frame_rate(f, s.time_scale, s.num_units_in_tick);
  } else if (vps->read) {
    put_frame_rate(f, vps->time_scale, vps->num_units_in_tick);
  }
  if (const char* order = first_field_order(b, s.header.offset + 5, s)) f.field_order = order;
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
    if (type == kSpsNalType) {
      if (const std::optional<Sps> s = sps_at(bytes, i + 3)) return header_of(bytes, *s, nullptr);
      continue;
    }
    if (type != kVpsNalType) continue;
    const std::optional<Vps> v = vps_at(bytes, i + 3);
    if (!v) continue;
    // A VPS comes before the SPS that tells the size and the facts.
    for (std::size_t j = next_nal_start_code(bytes, i + 3); j < bytes.size();
         j = next_nal_start_code(bytes, j + 1)) {
      if (parameter_set_type(bytes, j + 3) != kSpsNalType) continue;
      if (const std::optional<Sps> s = sps_at(bytes, j + 3)) {
        const VideoCodecHeader sps =
            header_of(bytes, *s, s->vps_id == v->timing.id ? &v->timing : nullptr);
        VideoCodecHeader h = v->header;
        h.width = sps.width;
        h.height = sps.height;
        h.facts = sps.facts;
        return h;
      }
    }
    return v->header;
  }
  return std::nullopt;
}

std::optional<Facts> hevc_facts(std::span<const std::uint8_t> bytes) {
  std::array<VpsTiming, 16> vps;  // the last VPS of each id read; id -1: none
  for (std::size_t i = next_nal_start_code(bytes, 0); i < bytes.size();
       i = next_nal_start_code(bytes, i + 1)) {
    const int type = parameter_set_type(bytes, i + 3);
    if (type == kVpsNalType) {
      if (const std::optional<Vps> v = vps_at(bytes, i + 3)) vps[v->timing.id] = v->timing;
    } else if (type == kSpsNalType) {
      const std::optional<Sps> s = sps_at(bytes, i + 3);
      if (!s || !whole_at(bytes, i + 5)) continue;
      const VpsTiming& named = vps[s->vps_id];
      return header_of(bytes, *s, named.id >= 0 ? &named : nullptr).facts;
    }
  }
  return std::nullopt;
}

}  // namespace es
