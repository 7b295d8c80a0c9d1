#include "es/video_facts.h"

#include <algorithm>
#include <climits>
#include <numeric>

namespace es {
namespace {

// The one product that may pass 64 bits: a remainder of up to 2^34 times twice a bound.
__extension__ typedef __int128 Wide;

constexpr std::int64_t kDisplayAspectTerms = 1 << 20;
constexpr std::int64_t kFrameRateTerms = 1 << 30;
constexpr std::int64_t kMaxFrameRate = 90000;

}  // namespace

Fraction reduce(std::int64_t num, std::int64_t den, std::int64_t max) {
  const std::int64_t g = std::gcd(num, den);
  if (g != 0) {
    num /= g;
    den /= g;
  }
  if (num <= max && den <= max) return {num, den};
  // Convergents p/q of num/den, the two last ones kept.
  std::int64_t p0 = 0;
  std::int64_t q0 = 1;
  std::int64_t p1 = 1;
  std::int64_t q1 = 0;
  while (den != 0) {
    const std::int64_t a = num / den;
    const std::int64_t rest = num - a * den;
    const std::int64_t p2 = a * p1 + p0;
    const std::int64_t q2 = a * q1 + q0;
    if (p2 > max || q2 > max) {
      // The largest partial step that still fits; taken when it lies nearer than p1/q1.
      std::int64_t k = a;
      if (p1 != 0) k = (max - p0) / p1;
      if (q1 != 0) k = std::min(k, (max - q0) / q1);
      if (static_cast<Wide>(den) * (2 * k * q1 + q0) > static_cast<Wide>(num) * q1) {
        p1 = k * p1 + p0;
        q1 = k * q1 + q0;
      }
      break;
    }
    p0 = p1;
    q0 = q1;
    p1 = p2;
    q1 = q2;
    num = den;
    den = rest;
  }
  return {p1, q1};
}

void put_aspect_ratio(Facts& facts, std::int64_t num, std::int64_t den) {
  if (num <= 0 || den <= 0 || facts.width <= 0 || facts.height <= 0) return;
  const std::int64_t g = std::gcd(num, den);
  num /= g;
  den /= g;
  if (num > INT_MAX || den > INT_MAX) return;
  const bool too_narrow = num < den && facts.width * num / den == 0;
  const bool too_flat = num > den && facts.height * den / num == 0;
  if (too_narrow || too_flat) return;
  facts.sar_num = static_cast<int>(num);
  facts.sar_den = static_cast<int>(den);
  const Fraction dar = reduce(facts.width * num, facts.height * den, kDisplayAspectTerms);
  facts.dar_num = static_cast<int>(dar.num);
  facts.dar_den = static_cast<int>(dar.den);
}

Fraction vui_sample_aspect(int aspect_ratio_idc) {
  static constexpr Fraction kTable[17] = {
      {0, 0},   {1, 1},   {12, 11}, {10, 11}, {16, 11},  {40, 33}, {24, 11}, {20, 11}, {32, 11},
      {80, 33}, {18, 11}, {15, 11}, {64, 33}, {160, 99}, {4, 3},   {3, 2},   {2, 1}};
  if (aspect_ratio_idc < 0 || aspect_ratio_idc > 16) return {};
  return kTable[aspect_ratio_idc];
}

int read_vui_start(BitCursor& c, Fraction& sar) {
  constexpr int kExtendedSar = 255;
  int idc = -1;
  sar = {};
  if (c.get(1) != 0) {  // aspect_ratio_info_present_flag
    idc = static_cast<int>(c.get(8));
    if (idc == kExtendedSar) {
      sar.num = c.get(16);
      sar.den = c.get(16);
    } else {
      sar = vui_sample_aspect(idc);
    }
  }
  if (c.get(1) != 0) c.skip(1);     // overscan_info_present_flag, overscan_appropriate_flag
  if (c.get(1) != 0) {              // video_signal_type_present_flag
    c.skip(3 + 1);                  // video_format, video_full_range_flag
    if (c.get(1) != 0) c.skip(24);  // colour_description_present_flag, the three codes
  }
  return idc;
}

void put_frame_rate(Facts& facts, std::int64_t num, std::int64_t den) {
  // Faster than a 90 kHz clock can time its frames, ffprobe gives the clock's rate instead.
  if (num <= 0 || den <= 0 || num > kMaxFrameRate * den) return;
  // Decoders reduce the frame's duration, not the rate: the same bound, the other way up.
  const Fraction period = reduce(den, num, kFrameRateTerms);
  facts.frame_rate_num = static_cast<int>(period.den);
  facts.frame_rate_den = static_cast<int>(period.num);
}

std::optional<Facts> video_facts(Codec codec, std::span<const std::uint8_t> bytes) {
  switch (codec) {
    case Codec::mpeg1video:
      return mpeg_video_facts(bytes, false);
    case Codec::mpeg2video:
      return mpeg_video_facts(bytes, true);
    case Codec::h264:
      return h264_facts(bytes);
    case Codec::hevc:
      return hevc_facts(bytes);
    case Codec::mpeg4:
      return mpeg4_visual_facts(bytes);
    default:
      return std::nullopt;
  }
}

}  // namespace es
