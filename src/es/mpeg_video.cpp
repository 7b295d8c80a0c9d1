#include <numeric>

#include "es/bit_cursor.h"
#include "es/es.h"
#include "es/nal_unit.h"
#include "es/video_facts.h"

namespace es {
namespace {

constexpr std::uint8_t kPictureStartCode = 0x00;
constexpr std::uint8_t kLastSliceStartCode = 0xAF;
constexpr std::uint8_t kUserDataStartCode = 0xB2;
constexpr std::uint8_t kSequenceHeaderCode = 0xB3;
constexpr std::uint8_t kExtensionStartCode = 0xB5;
constexpr std::uint8_t kSequenceEndCode = 0xB7;
constexpr int kSequenceExtensionId = 1;
constexpr int kSequenceDisplayExtensionId = 2;
constexpr int kPictureCodingExtensionId = 8;
constexpr std::uint32_t kVariableBitRate = 0x3FFFF;

struct Rate {
  int num;
  int den;
};
// frame_rate_code 1..8; 0 is forbidden and 9..15 are reserved.
constexpr Rate kFrameRates[9] = {{0, 0},  {24000, 1001}, {24, 1},       {25, 1}, {30000, 1001},
                                 {30, 1}, {50, 1},       {60000, 1001}, {60, 1}};

// MPEG-1 pel aspect codes 1..14 as the sample aspect ratios ffmpeg's decoder gives them: the
// pel's height / width (0.6735, 0.7031 ...) rounded to a fraction of terms up to 255, then
// turned over. 15 is reserved.
constexpr Rate kMpeg1SampleAspect[15] = {
    {0, 0},     {1, 1},   {49, 33},   {64, 45},   {239, 182}, {36, 29},   {32, 27},  {169, 151},
    {178, 163}, {54, 53}, {196, 201}, {187, 200}, {200, 219}, {127, 147}, {134, 161}};

// MPEG-2 aspect codes 1..4: square samples, then the shape of the display.
constexpr Rate kMpeg2DisplayAspect[5] = {{0, 0}, {1, 1}, {4, 3}, {16, 9}, {221, 100}};

// The profile bits of profile_and_level_indication, the escape bit left out as ffmpeg does
// (so the 4:2:2 and multi-view escapes read as profile 0); 6 and 7 are reserved, and ffprobe
// shows their number.
constexpr const char* kMpeg2Profiles[8] = {
    "4:2:2", "High", "Spatially Scalable", "SNR Scalable", "Main", "Simple", "6", "7"};

bool start_code_at(std::span<const std::uint8_t> b, std::size_t i) {
  return i + 3 < b.size() && b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1;
}

// The extension id after an extension start code at `i`, or -1 when it lies past the end.
int extension_id(std::span<const std::uint8_t> b, std::size_t i) {
  return i + 4 < b.size() ? b[i + 4] >> 4 : -1;
}

// What the headers after a sequence extension tell: the display size of a sequence display
// extension, and the field order of the first picture as ffprobe reports it (the first
// picture coding extension's progressive_frame and top_field_first).
struct Following {
  bool extensions_read = false;  // a start code after the sequence's extensions was seen
  int display_width = 0;         // 0: no sequence display extension
  int display_height = 0;
  const char* field_order = nullptr;  // nullptr: not seen
};

Following following(std::span<const std::uint8_t> b, std::size_t from) {
  Following out;
  bool in_picture = false;
  for (std::size_t i = next_nal_start_code(b, from); i < b.size();
       i = next_nal_start_code(b, i + 4)) {
    const std::uint8_t code = b[i + 3];
    const int id = extension_id(b, i);
    if (!out.extensions_read) {
      if (code == kExtensionStartCode && id == kSequenceDisplayExtensionId) {
        // id(4) video_format(3) colour_description(1) [24 bits] width(14) 1 height(14)
        BitCursor c(b, i + 4);
        c.skip(4 + 3);
        if (c.get(1) != 0) c.skip(24);
        const int width = static_cast<int>(c.get(14));
        c.skip(1);
        const int height = static_cast<int>(c.get(14));
        if (c.exhausted()) return out;
        out.display_width = width;
        out.display_height = height;
        continue;
      }
      if (code == kExtensionStartCode && id < 0) return out;
      if (code == kExtensionStartCode || code == kUserDataStartCode) continue;
      out.extensions_read = true;
    }
    if (code == kPictureStartCode) {
      in_picture = true;
    } else if (in_picture && code == kExtensionStartCode && id == kPictureCodingExtensionId) {
      // After the start code: id(4) f_codes(16) intra_dc_precision(2) picture_structure(2)
      // top_field_first(1) ... and progressive_frame first in the fifth byte.
      if (i + 9 > b.size()) return out;
      const bool top_field_first = (b[i + 7] & 0x80) != 0;
      const bool progressive_frame = (b[i + 8] & 0x80) != 0;
      out.field_order = progressive_frame ? "progressive" : top_field_first ? "tt" : "bb";
      return out;
    } else if (code <= kLastSliceStartCode || code == kSequenceHeaderCode ||
               code == kSequenceEndCode) {
      return out;
    }
  }
  return out;
}

// The sample aspect ratio ffmpeg's decoder gives an MPEG-2 picture: the display's shape over
// the picture's; over the display extension's size instead when that makes the picture
// exactly 4:3 or 16:9.
void put_mpeg2_aspect_ratio(Facts& f, int code, int display_width, int display_height) {
  if (code < 1 || code > 4) return;
  const Rate a = kMpeg2DisplayAspect[code];
  if (code == 1) {
    put_aspect_ratio(f, 1, 1);
    return;
  }
  if (display_width > 0 && display_height > 0) {
    const std::int64_t num = static_cast<std::int64_t>(a.num) * display_height * f.width;
    const std::int64_t den = static_cast<std::int64_t>(a.den) * display_width * f.height;
    if (3 * num == 4 * den || 9 * num == 16 * den) {
      put_aspect_ratio(f, static_cast<std::int64_t>(a.num) * display_height,
                       static_cast<std::int64_t>(a.den) * display_width);
      return;
    }
  }
  put_aspect_ratio(f, static_cast<std::int64_t>(a.num) * f.height,
                   static_cast<std::int64_t>(a.den) * f.width);
}

struct Scan {
  VideoHeader header;
  // The start code after the header, and for MPEG-2 the sequence extension, lie inside the
  // bytes: the header is whole and its kind is known.
  bool whole = false;
};

// The sequence header whose start code is at `at`, with the sequence extension after it if
// there is one and the facts; nullopt when the header is cut off or invalid.
std::optional<Scan> sequence_header_at(std::span<const std::uint8_t> b, std::size_t at) {
  BitCursor c(b, at + 4);
  Scan scan;
  VideoHeader& h = scan.header;
  h.offset = at;
  h.width = static_cast<int>(c.get(12));
  h.height = static_cast<int>(c.get(12));
  h.aspect_ratio_code = static_cast<int>(c.get(4));
  h.frame_rate_code = static_cast<int>(c.get(4));
  const std::uint32_t bit_rate_value = c.get(18);
  c.skip(1);                          // marker
  c.skip(10);                         // vbv_buffer_size
  c.skip(1);                          // constrained_parameters_flag
  if (c.get(1) != 0) c.skip(64 * 8);  // load_intra_quantiser_matrix, then the matrix
  if (c.get(1) != 0) c.skip(64 * 8);  // load_non_intra_quantiser_matrix, then the matrix
  if (c.exhausted() || h.width == 0 || h.height == 0 || h.aspect_ratio_code == 0 ||
      h.frame_rate_code == 0) {
    return std::nullopt;
  }

  std::uint32_t bit_rate_ext = 0;
  int ext_n = 0;
  int ext_d = 0;
  int profile_and_level = 0;
  bool progressive_sequence = false;
  std::size_t next = static_cast<std::size_t>(c.byte_position_rounded_up());
  while (next < b.size() && b[next] == 0 && !start_code_at(b, next)) ++next;
  const bool extension_next = start_code_at(b, next) && b[next + 3] == kExtensionStartCode;
  // The extension's fields end in its sixth byte after the start code.
  if (extension_next && next + 10 <= b.size() && (b[next + 4] >> 4) == kSequenceExtensionId) {
    BitCursor e(b, next + 4);
    e.skip(4);  // extension id
    profile_and_level = static_cast<int>(e.get(8));
    progressive_sequence = e.get(1) != 0;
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
  // MPEG-1 for sure once a start code other than a sequence extension follows.
  scan.whole =
      h.mpeg2 ||
      (start_code_at(b, next) &&
       !(extension_next && (next + 4 >= b.size() || (b[next + 4] >> 4) == kSequenceExtensionId)));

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

  Facts& f = h.facts;
  f.width = h.width;
  f.height = h.height;
  // Until the start code after the header is seen, a sequence extension may still come and
  // scale the frame rate, add to the bit rate and make the pel aspect code a display's. (It
  // would add to the size only past 4095 samples, where no level goes.)
  if (!scan.whole) return scan;
  f.frame_rate_num = h.frame_rate_num;
  f.frame_rate_den = h.frame_rate_den;
  f.bit_rate = h.bit_rate;
  if (!h.mpeg2) {
    if (h.aspect_ratio_code < 15) {
      const Rate sar = kMpeg1SampleAspect[h.aspect_ratio_code];
      put_aspect_ratio(f, sar.num, sar.den);
    }
    return scan;
  }
  f.aspect_ratio = mpeg2_aspect_ratio(h.aspect_ratio_code);
  f.profile = kMpeg2Profiles[(profile_and_level >> 4) & 7];
  f.level = profile_and_level & 0xF;
  const Following after = following(b, next + 4);
  if (h.aspect_ratio_code == 1 || after.extensions_read || after.display_width > 0) {
    put_mpeg2_aspect_ratio(f, h.aspect_ratio_code, after.display_width, after.display_height);
  }
  if (progressive_sequence) {
    f.field_order = "progressive";
  } else if (after.field_order != nullptr) {
    f.field_order = after.field_order;
  }
  return scan;
}

}  // namespace

std::optional<VideoHeader> parse_mpeg_video(std::span<const std::uint8_t> bytes) {
  for (std::size_t i = next_nal_start_code(bytes, 0); i < bytes.size();
       i = next_nal_start_code(bytes, i + 1)) {
    if (bytes[i + 3] != kSequenceHeaderCode) continue;
    if (auto scan = sequence_header_at(bytes, i)) return scan->header;
  }
  return std::nullopt;
}

std::optional<Facts> mpeg_video_facts(std::span<const std::uint8_t> bytes, bool mpeg2) {
  for (std::size_t i = next_nal_start_code(bytes, 0); i < bytes.size();
       i = next_nal_start_code(bytes, i + 1)) {
    if (bytes[i + 3] != kSequenceHeaderCode) continue;
    const std::optional<Scan> scan = sequence_header_at(bytes, i);
    if (!scan || !scan->whole) continue;
    if (mpeg2 && !scan->header.mpeg2) return std::nullopt;
    return scan->header.facts;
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
