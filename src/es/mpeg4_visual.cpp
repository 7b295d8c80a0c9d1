#include "es/bit_cursor.h"
#include "es/es.h"
#include "es/nal_unit.h"
#include "es/video_facts.h"

namespace es {
namespace {

constexpr std::uint8_t kVisualObjectSequence = 0xB0;
constexpr std::uint8_t kVop = 0xB6;
constexpr std::uint8_t kFirstVideoObjectLayer = 0x20;
constexpr std::uint8_t kLastVideoObjectLayer = 0x2F;
constexpr int kRectangular = 0;
constexpr int kGrayscale = 3;

// profile_and_level_indication values that name a profile and level; the others are reserved.
bool defined_profile_and_level(int v) {
  const int profile = v >> 4;
  const int level = v & 0xF;
  switch (profile) {
    case 0x0:  // Simple: levels 1..3, 4a, 5, 6 and 0 (8), 0b (9)
      return (level >= 1 && level <= 6) || level == 8 || level == 9;
    case 0x1:  // Simple Scalable
      return level <= 2;
    case 0x2:  // Core
    case 0x8:  // Hybrid
      return level == 1 || level == 2;
    case 0x3:  // Main
      return level >= 2 && level <= 4;
    case 0x4:  // N-bit
      return level == 2;
    case 0x5:  // Scalable Texture
    case 0xA:  // Core Scalable
    case 0xC:  // Advanced Core
    case 0xD:  // Advanced Scalable Texture
      return level >= 1 && level <= 3;
    case 0x6:  // Simple Face and Simple FBA
      return level >= 1 && level <= 4;
    case 0x7:  // Basic Animated Texture
    case 0x9:  // Advanced Real Time Simple
    case 0xB:  // Advanced Coding Efficiency
      return level >= 1 && level <= 4;
    case 0xE:  // Simple Studio and Core Studio
      return level >= 1 && level <= 8;
    case 0xF:  // Advanced Simple: levels 0..5 and 3b (7); Fine Granularity Scalable 8..13
      return level <= 5 || (level >= 7 && level <= 13);
    default:
      return false;
  }
}

int bits_for(std::uint32_t max_value) {
  int n = 1;
  while (n < 16 && (max_value >> n) != 0) ++n;
  return n;
}

// ffprobe's names of the profiles, by the high half of profile_and_level_indication (sic:
// "Code Scalable").
constexpr const char* kProfiles[16] = {"Simple Profile",
                                       "Simple Scalable Profile",
                                       "Core Profile",
                                       "Main Profile",
                                       "N-bit Profile",
                                       "Scalable Texture Profile",
                                       "Simple Face Animation Profile",
                                       "Basic Animated Texture Profile",
                                       "Hybrid Profile",
                                       "Advanced Real Time Simple Profile",
                                       "Code Scalable Profile",
                                       "Advanced Coding Profile",
                                       "Advanced Core Profile",
                                       "Advanced Scalable Texture Profile",
                                       "Simple Studio Profile",
                                       "Advanced Simple Profile"};

// aspect_ratio_info 1..5: the sample aspect ratios; 15 sends its own.
constexpr Fraction kSampleAspect[6] = {{0, 0}, {1, 1}, {12, 11}, {10, 11}, {16, 11}, {40, 33}};
constexpr std::uint32_t kExtendedPar = 0xF;

struct Layer {
  bool valid = false;  // every field up to the size (or the shape when it has none) checks out
  int width = 0;       // 0 when the shape is not rectangular
  int height = 0;
  Fraction sample_aspect;
  std::uint32_t time_resolution = 0;  // vop_time_increment_resolution: ticks a second
  std::uint32_t fixed_increment = 0;  // ticks a VOP when the VOP rate is fixed, else 0
};

// The video object layer header after the start code at `at`:
//
//   random_accessible_vol(1) video_object_type_indication(8) is_object_layer_identifier(1)
//   [verid(4) priority(3)] aspect_ratio_info(4) [par_width(8) par_height(8)]
//   vol_control_parameters(1) [chroma_format(2) low_delay(1) vbv_parameters(1) [79 bits]]
//   shape(2) [shape_extension(4)] 1 vop_time_increment_resolution(16) 1 fixed_vop_rate(1)
//   [fixed_vop_time_increment(bits of resolution - 1)] [1 width(13) 1 height(13) 1]
Layer layer_at(std::span<const std::uint8_t> b, std::size_t at) {
  BitCursor c(b, at + 4);
  Layer layer;
  c.skip(1);  // random_accessible_vol
  const std::uint32_t type = c.get(8);
  int verid = 1;
  if (c.get(1) != 0) {
    verid = static_cast<int>(c.get(4));
    c.skip(3);  // video_object_layer_priority
  }
  const std::uint32_t aspect = c.get(4);
  if (aspect == kExtendedPar) {
    layer.sample_aspect.num = c.get(8);
    layer.sample_aspect.den = c.get(8);
    if (layer.sample_aspect.num == 0 || layer.sample_aspect.den == 0) return layer;
  } else if (aspect < 6) {
    layer.sample_aspect = kSampleAspect[aspect];
  }
  if (c.get(1) != 0) {                // vol_control_parameters
    if (c.get(2) != 1) return layer;  // chroma_format: 4:2:0 is the only one
    c.skip(1);                        // low_delay
    if (c.get(1) != 0) {              // vbv_parameters, a marker after each of five fields
      const int fields[5] = {15, 15, 15, 3 + 11, 15};
      for (const int bits : fields) {
        c.skip(static_cast<std::uint64_t>(bits));
        if (c.get(1) != 1) return layer;
      }
    }
  }
  const int shape = static_cast<int>(c.get(2));
  if (shape == kGrayscale && verid != 1) c.skip(4);
  if (c.get(1) != 1) return layer;
  const std::uint32_t resolution = c.get(16);
  if (c.get(1) != 1 || resolution == 0) return layer;
  layer.time_resolution = resolution;
  if (c.get(1) != 0) layer.fixed_increment = c.get(bits_for(resolution - 1));
  if (type == 0 || type > 0x12 || aspect == 0 || (aspect > 5 && aspect != 0xF) ||
      (verid != 1 && verid != 2 && verid != 4 && verid != 5)) {
    return layer;
  }
  if (shape == kRectangular) {
    const bool marker1 = c.get(1) == 1;
    const int width = static_cast<int>(c.get(13));
    const bool marker2 = c.get(1) == 1;
    const int height = static_cast<int>(c.get(13));
    const bool marker3 = c.get(1) == 1;
    if (!marker1 || !marker2 || !marker3 || width == 0 || height == 0) return layer;
    layer.width = width;
    layer.height = height;
  }
  layer.valid = !c.exhausted();
  return layer;
}

bool vol_code(std::uint8_t code) {
  return code >= kFirstVideoObjectLayer && code <= kLastVideoObjectLayer;
}

// The facts of a layer, with the profile and level of the visual_object_sequence before it
// (-1: none).
Facts facts_of(const Layer& layer, int profile_and_level) {
  Facts f;
  f.width = layer.width;
  f.height = layer.height;
  if (profile_and_level >= 0) {
    f.profile = kProfiles[profile_and_level >> 4];
    // Simple profile's level 0 is coded 8.
    f.level = profile_and_level == 0x08 ? 0 : profile_and_level & 0xF;
  }
  put_aspect_ratio(f, layer.sample_aspect.num, layer.sample_aspect.den);
  // Without a fixed rate ffprobe goes by the VOPs' time stamps: nothing to tell here.
  put_frame_rate(f, layer.time_resolution, layer.fixed_increment);
  return f;
}

}  // namespace

std::optional<VideoCodecHeader> find_mpeg4_visual(std::span<const std::uint8_t> bytes) {
  for (std::size_t i = next_nal_start_code(bytes, 0); i < bytes.size();
       i = next_nal_start_code(bytes, i + 1)) {
    const std::uint8_t code = bytes[i + 3];
    VideoCodecHeader h;
    h.codec = VideoCodec::mpeg4_visual;
    h.offset = i;
    if (code == kVisualObjectSequence) {
      if (i + 5 > bytes.size() || !defined_profile_and_level(bytes[i + 4])) continue;
      h.profile = bytes[i + 4] >> 4;
      h.level = bytes[i + 4] & 0xF;
      // The size comes from the first layer after it that reads whole.
      for (std::size_t j = next_nal_start_code(bytes, i + 4); j < bytes.size();
           j = next_nal_start_code(bytes, j + 1)) {
        if (!vol_code(bytes[j + 3])) continue;
        const Layer layer = layer_at(bytes, j);
        if (!layer.valid) continue;
        h.width = layer.width;
        h.height = layer.height;
        h.facts = facts_of(layer, bytes[i + 4]);
        return h;
      }
      h.facts.profile = kProfiles[h.profile];
      h.facts.level = bytes[i + 4] == 0x08 ? 0 : h.level;
      return h;
    }
    if (!vol_code(code)) continue;
    const Layer layer = layer_at(bytes, i);
    if (!layer.valid) continue;
    for (std::size_t j = next_nal_start_code(bytes, i + 4); j < bytes.size();
         j = next_nal_start_code(bytes, j + 1)) {
      if (bytes[j + 3] == kVop) {
        h.width = layer.width;
        h.height = layer.height;
        h.facts = facts_of(layer, -1);
        return h;
      }
    }
  }
  return std::nullopt;
}

std::optional<Facts> mpeg4_visual_facts(std::span<const std::uint8_t> bytes) {
  int profile_and_level = -1;  // of the last visual_object_sequence seen
  for (std::size_t i = next_nal_start_code(bytes, 0); i < bytes.size();
       i = next_nal_start_code(bytes, i + 1)) {
    const std::uint8_t code = bytes[i + 3];
    if (code == kVisualObjectSequence && i + 4 < bytes.size() &&
        defined_profile_and_level(bytes[i + 4])) {
      profile_and_level = bytes[i + 4];
    }
    if (!vol_code(code)) continue;
    const Layer layer = layer_at(bytes, i);
    if (layer.valid && next_nal_start_code(bytes, i + 4) < bytes.size()) {
      return facts_of(layer, profile_and_level);
    }
  }
  return std::nullopt;
}

}  // namespace es
