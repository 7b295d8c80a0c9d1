#pragma once

// What the video parsers share to state their facts as ffprobe shows them: its rounding of
// fractions, the aspect ratios and the frame rate put into Facts, and the readers behind
// video_facts, one a codec.

#include <cstdint>
#include <optional>
#include <span>

#include "es/bit_cursor.h"
#include "es/es.h"

namespace es {

struct Fraction {
  std::int64_t num = 0;
  std::int64_t den = 0;
};

// num/den (both >= 0, den > 0) in lowest terms, or, when a term of that is larger than `max`,
// the fraction nearest to it whose terms are not: the continued fraction's last convergent
// within `max`, or the semiconvergent after it when that is nearer. ffmpeg rounds every ratio
// it reports this way, and so must we to show the same numbers.
Fraction reduce(std::int64_t num, std::int64_t den, std::int64_t max);

// Sets facts.sar_num:sar_den to num:den in lowest terms and facts.dar_num:dar_den to
// width x num : height x den, reduced as ffprobe does (terms up to 2^20), from facts.width and
// facts.height. Leaves both unset when num or den is 0, or when the ratio would scale the
// picture to less than one sample (decoders drop such a ratio).
void put_aspect_ratio(Facts& facts, std::int64_t num, std::int64_t den);

// Sets r_frame_rate to num/den frames per second, reduced as decoders do (terms up to 2^30);
// unset when either is 0, or when it is above 90000 (a rate no program or transport stream's
// clock times, for which ffprobe shows the clock's).
void put_frame_rate(Facts& facts, std::int64_t num, std::int64_t den);

// The sample aspect ratio of an H.264 or HEVC VUI aspect_ratio_idc 1..16; 0/0 for 0 (not
// told) and the reserved 17..254. 255 (Extended_SAR) gives its own.
Fraction vui_sample_aspect(int aspect_ratio_idc);

// The start that H.264's and HEVC's vui_parameters() share, read from `c`:
//
//   aspect_ratio_info_present(1) [aspect_ratio_idc(8) [sar_width(16) sar_height(16) when 255]]
//   overscan_info_present(1) [overscan_appropriate(1)]
//   video_signal_type_present(1) [video_format(3) full_range(1)
//     colour_description_present(1) [colour_primaries(8) transfer(8) matrix(8)]]
//
// Returns aspect_ratio_idc (-1 when not present) and sets `sar` to the ratio it names (0/0 for
// none and for the reserved codes, which each codec judges in its own way).
int read_vui_start(BitCursor& c, Fraction& sar);

// The readers of video_facts. Each finds the first header of its kind that checks out and
// lies whole inside `bytes` (see video_facts), and gives its facts.
std::optional<Facts> mpeg_video_facts(std::span<const std::uint8_t> bytes, bool mpeg2);
std::optional<Facts> h264_facts(std::span<const std::uint8_t> bytes);
std::optional<Facts> hevc_facts(std::span<const std::uint8_t> bytes);
std::optional<Facts> mpeg4_visual_facts(std::span<const std::uint8_t> bytes);

}  // namespace es
