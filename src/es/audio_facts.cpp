/*
 * Turns a parsed audio header or LPCM format into the Facts of a stream, with loudspeaker layouts
 * named as ffmpeg names them. An AudioHeader brings a channel mask; LPCM brings only a count, from
 * which a default mask is chosen. Either mask goes through channel_layout_name, which looks for a
 * standard layout and otherwise spells out the channels one by one.
 */
#include <bit>

#include "es/es.h"

namespace es {
namespace {

// ffmpeg's standard layouts, in its own order (the first of a mask's names is the one given).
struct NamedLayout {
  const char* name;
  std::uint64_t mask;
};
constexpr std::uint64_t kStereo = kFrontLeft | kFrontRight;
constexpr std::uint64_t kThree = kStereo | kFrontCenter;
// The back pair and the side pair are different bits, so five channels are "5.0" with this mask
// and "5.0(side)" with the next.
constexpr std::uint64_t kFiveZero = kThree | kBackLeft | kBackRight;
constexpr std::uint64_t kFiveZeroSide = kThree | kSideLeft | kSideRight;
constexpr std::uint64_t kQuadSide = kStereo | kSideLeft | kSideRight;
constexpr std::uint64_t kFrontPair = kFrontLeftOfCenter | kFrontRightOfCenter;
// Six top loudspeakers, without kTopCenter: "hexadecagonal" uses these alone, and "22.2" adds the
// centre one itself.
constexpr std::uint64_t kTop = kTopFrontLeft | kTopFrontCenter | kTopFrontRight | kTopBackLeft |
                               kTopBackCenter | kTopBackRight;
constexpr NamedLayout kNamed[] = {
    {"mono", kFrontCenter},
    {"stereo", kStereo},
    {"2.1", kStereo | kLowFrequency},
    {"3.0", kThree},
    {"3.0(back)", kStereo | kBackCenter},
    {"4.0", kThree | kBackCenter},
    {"quad", kStereo | kBackLeft | kBackRight},
    {"quad(side)", kQuadSide},
    {"3.1", kThree | kLowFrequency},
    {"5.0", kFiveZero},
    {"5.0(side)", kFiveZeroSide},
    {"4.1", kThree | kBackCenter | kLowFrequency},
    {"5.1", kFiveZero | kLowFrequency},
    {"5.1(side)", kFiveZeroSide | kLowFrequency},
    {"6.0", kFiveZeroSide | kBackCenter},
    {"6.0(front)", kQuadSide | kFrontPair},
    {"hexagonal", kFiveZero | kBackCenter},
    {"6.1", kFiveZeroSide | kLowFrequency | kBackCenter},
    {"6.1(back)", kFiveZero | kLowFrequency | kBackCenter},
    {"6.1(front)", kQuadSide | kLowFrequency | kFrontPair},
    {"7.0", kFiveZeroSide | kBackLeft | kBackRight},
    {"7.0(front)", kFiveZeroSide | kFrontPair},
    {"7.1", kFiveZeroSide | kLowFrequency | kBackLeft | kBackRight},
    {"7.1(wide)", kFiveZero | kLowFrequency | kFrontPair},
    {"7.1(wide-side)", kFiveZeroSide | kLowFrequency | kFrontPair},
    {"octagonal", kFiveZeroSide | kBackLeft | kBackRight | kBackCenter},
    {"hexadecagonal",
     kFiveZeroSide | kBackLeft | kBackRight | kBackCenter | kTop | kWideLeft | kWideRight},
    {"downmix", kDownmixLeft | kDownmixRight},
    {"22.2", kFiveZeroSide | kLowFrequency | kBackLeft | kBackRight | kFrontPair | kBackCenter |
                 kTopCenter | kTop | kLowFrequency2 | kTopSideLeft | kTopSideRight |
                 kBottomFrontCenter | kBottomFrontLeft | kBottomFrontRight},
};

// ffmpeg's names of its channel bits 0..40; nullptr for the bits it does not use.
constexpr const char* kChannelNames[41] = {
    "FL",    "FR",    "FC",    "LFE",   "BL",    "BR",    "FLC",   "FRC",   "BC",
    "SL",    "SR",    "TC",    "TFL",   "TFC",   "TFR",   "TBL",   "TBC",   "TBR",
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, "DL",    "DR",    "WL",    "WR",    "SDL",   "SDR",   "LFE2",
    "TSL",   "TSR",   "BFC",   "BFL",   "BFR"};

// ffmpeg's default layout for a channel count (the first standard layout of that many).
constexpr std::uint64_t kDefaultLayouts[9] = {
    0,
    kFrontCenter,
    kStereo,
    kStereo | kLowFrequency,
    kThree | kBackCenter,
    kFiveZero,
    kFiveZero | kLowFrequency,
    kFiveZeroSide | kLowFrequency | kBackCenter,
    kFiveZeroSide | kLowFrequency | kBackLeft | kBackRight,
};

}  // namespace

// The name for a mask, empty for 0. The whole mask must match a table entry; any other gets its
// channel count and its bits from lowest to highest: bits 0 and 41 give "2 channels (FL+USR41)".
std::string channel_layout_name(std::uint64_t mask) {
  if (mask == 0) return "";
  for (const NamedLayout& l : kNamed) {
    if (l.mask == mask) return l.name;
  }
  std::string name = std::to_string(std::popcount(mask)) + " channels (";
  bool first = true;
  for (int bit = 0; bit < 64; ++bit) {
    if ((mask & (std::uint64_t{1} << bit)) == 0) continue;
    if (!first) name += '+';
    first = false;
    // Bits 18 to 28 have a null name and bits from 41 up lie past the table's end; both become USR
    // and the bit number.
    const char* channel = bit < 41 ? kChannelNames[bit] : nullptr;
    name += channel != nullptr ? channel : "USR" + std::to_string(bit);
  }
  return name + ")";
}

// The count is copied, not taken from the mask, so a header with mask 0 keeps its count and gets
// an empty layout name.
Facts audio_facts(const AudioHeader& header) {
  Facts facts;
  facts.sample_rate = header.sample_rate;
  facts.channels = header.channels;
  facts.bit_rate = header.bit_rate;
  facts.channel_layout = channel_layout_name(header.channel_mask);
  facts.profile = header.profile;
  return facts;
}

Facts lpcm_facts(const LpcmFormat& format) {
  Facts facts;
  facts.sample_rate = format.sample_rate;
  facts.channels = format.channels;
  facts.bits_per_sample = format.bits_per_sample;
  facts.bits_per_raw_sample = format.bits_per_sample;
  // The cast widens the whole product to 64 bits; 48000 Hz, 2 channels and 16 bits make 1536000
  // bits a second.
  facts.bit_rate =
      static_cast<std::int64_t>(format.sample_rate) * format.channels * format.bits_per_sample;
  // The check keeps the index inside the nine defaults; other counts get no layout name here.
  // Three channels come out as "2.1", not "3.0", and six as "5.1" with the back pair.
  if (format.channels >= 1 && format.channels <= 8) {
    facts.channel_layout = channel_layout_name(kDefaultLayouts[format.channels]);
  }
  return facts;
}

}  // namespace es
