#include <algorithm>
#include <bit>

#include "es/bit_cursor.h"
#include "es/es.h"
#include "es/frame_search.h"

namespace es {
namespace {

constexpr int kAdtsHeaderBytes = 7;  // 9 with the CRC
constexpr int kLatmHeaderBytes = 3;  // sync(11) audioMuxLengthBytes(13)
constexpr std::uint32_t kLatmSync = 0x2B7;
constexpr int kExplicitFrequency = 15;
constexpr int kSbr = 5;
constexpr int kPs = 29;
constexpr int kEscapeObjectType = 31;

// Hz by sampling_frequency_index 0..12; 13 and 14 are reserved, 15 (explicit) has no place in
// an ADTS header.
constexpr int kSampleRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                  22050, 16000, 12000, 11025, 8000,  7350};
// The loudspeakers by channel_configuration 0..7 as ffmpeg lays them out; 0: given by a
// program_config_element in the frame.
constexpr std::uint64_t kFiveZero =
    kFrontLeft | kFrontRight | kFrontCenter | kBackLeft | kBackRight;
constexpr std::uint64_t kLayouts[8] = {0,
                                       kFrontCenter,
                                       kFrontLeft | kFrontRight,
                                       kFrontLeft | kFrontRight | kFrontCenter,
                                       kFrontLeft | kFrontRight | kFrontCenter | kBackCenter,
                                       kFiveZero,
                                       kFiveZero | kLowFrequency,
                                       kFiveZero | kLowFrequency | kSideLeft | kSideRight};
constexpr int kSamplesPerBlock = 1024;
constexpr int kLowComplexity = 2;

// ffprobe's name of an audio object type's profile (the type less one is ffmpeg's profile).
// ffmpeg names SBR and PS streams "HE-AAC" once it has decoded SBR data; "HE-AACv2" only where
// it finds parametric stereo that the config did not announce, which no header tells.
const char* profile_name(std::uint32_t object_type) {
  switch (object_type) {
    case 1:
      return "Main";
    case 2:
      return "LC";
    case 3:
      return "SSR";
    case 4:
      return "LTP";
    case kSbr:
    case kPs:
      return "HE-AAC";
    case 23:
      return "LD";
    case 39:
      return "ELD";
    default:
      return "";
  }
}

}  // namespace

std::optional<Frame> decode_adts(std::span<const std::uint8_t> b, std::size_t at) {
  if (b.size() - at < kAdtsHeaderBytes || b[at] != 0xFF || (b[at + 1] & 0xF6) != 0xF0) {
    return std::nullopt;
  }
  BitCursor c(b, at + 1);
  c.skip(4);  // the rest of the syncword
  const std::uint32_t id = c.get(1);
  c.skip(2);  // layer, 00 (checked above)
  const std::uint32_t protection_absent = c.get(1);
  const std::uint32_t profile = c.get(2);
  const std::uint32_t frequency = c.get(4);
  c.skip(1);  // private_bit
  const std::uint32_t channel_configuration = c.get(3);
  c.skip(4);  // original_copy, home, copyright_identification_bit and _start
  const int frame_length = static_cast<int>(c.get(13));
  c.skip(11);  // adts_buffer_fullness
  const int blocks = static_cast<int>(c.get(2)) + 1;
  if (frequency > 12 || frame_length < (protection_absent != 0 ? 7 : 9)) return std::nullopt;
  Frame f = whole_frame(AudioFormat::aac, at, frame_length, kSampleRates[frequency],
                        kLayouts[channel_configuration], blocks * kSamplesPerBlock,
                        id << 12 | profile << 8 | frequency << 4 | channel_configuration);
  f.header.profile = profile_name(profile + 1);
  return f;
}

namespace {

// LatmGetValue(): bytesForValue(2), then (bytesForValue + 1) bytes.
std::uint32_t latm_value(BitCursor& c) {
  const int bytes = static_cast<int>(c.get(2)) + 1;
  return c.get(8 * bytes);
}

// The facts of an AudioSpecificConfig: audioObjectType(5) [escape(6)]
// samplingFrequencyIndex(4) [frequency(24)] channelConfiguration(4), and for SBR and PS
// (object types 5 and 29) extensionSamplingFrequencyIndex(4) [frequency(24)] and the core's
// audioObjectType: the rate heard is the extension's, the frame's 1024 samples at the core's
// rate are 2048 at it, and a mono core of LC is heard as stereo (ffmpeg makes room for the
// parametric stereo that may come). False for an object type 0 or a reserved sampling
// frequency index; the rate stays 0 when it is given explicitly and the channels when they are
// not 1..7.
bool read_audio_specific_config(BitCursor& c, AudioHeader& h) {
  const auto object_type = [&c] {
    const std::uint32_t t = c.get(5);
    return t == kEscapeObjectType ? 32 + c.get(6) : t;
  };
  const auto frequency = [&c]() -> int {
    const std::uint32_t index = c.get(4);
    if (index == kExplicitFrequency) {
      c.skip(24);
      return 0;
    }
    return index <= 12 ? kSampleRates[index] : -1;
  };
  const std::uint32_t type = object_type();
  const int core_rate = frequency();
  int rate = core_rate;
  const std::uint32_t channel_configuration = c.get(4);
  std::uint32_t core_type = type;
  if (type == kSbr || type == kPs) {
    rate = frequency();
    core_type = object_type();
  }
  if (type == 0 || core_rate < 0 || rate < 0) return false;
  h.sample_rate = rate;
  h.profile = profile_name(type);
  h.channel_mask = channel_configuration <= 7 ? kLayouts[channel_configuration] : 0;
  if ((type == kSbr || type == kPs) && channel_configuration == 1 &&
      (type == kPs || core_type == kLowComplexity)) {
    h.channel_mask = kLayouts[2];
  }
  h.channels = std::popcount(h.channel_mask);
  h.samples = 0;
  if (rate != 0 && core_rate != 0) h.samples = kSamplesPerBlock * rate / core_rate;
  return true;
}

// The facts of an AudioMuxElement's StreamMuxConfig, when it has one (useSameStreamMux 0)
// for one programme of one layer and lies whole before `end`. False when the config is
// reserved (audioMuxVersionA 1) or names no audio; a config cut off by `end` is no sign
// either way.
//
//   useSameStreamMux(1) | audioMuxVersion(1) [audioMuxVersionA(1)] [taraBufferFullness]
//   allStreamsSameTimeFraming(1) numSubFrames(6) numProgram(4) numLayer(3)
//   [ascLen (version 1)] AudioSpecificConfig ...
bool read_mux_config(std::span<const std::uint8_t> b, std::size_t at, std::size_t end,
                     AudioHeader& h) {
  BitCursor c(b.subspan(0, end), at);
  if (c.get(1) != 0) return true;  // useSameStreamMux: the config of a frame before
  const std::uint32_t version = c.get(1);
  if (version == 1) {
    if (c.get(1) != 0) return false;  // audioMuxVersionA
    latm_value(c);                    // taraBufferFullness
  }
  c.skip(1);  // allStreamsSameTimeFraming
  c.skip(6);  // numSubFrames
  const std::uint32_t programs = c.get(4);
  const std::uint32_t layers = c.get(3);
  if (programs != 0 || layers != 0) return true;  // several: the codec only
  if (version == 1) latm_value(c);                // ascLen
  AudioHeader read = h;
  if (!read_audio_specific_config(c, read)) return c.exhausted();
  if (!c.exhausted()) h = read;
  return true;
}

}  // namespace

std::optional<Frame> decode_latm(std::span<const std::uint8_t> b, std::size_t at) {
  if (b.size() - at < kLatmHeaderBytes || b[at] != (kLatmSync >> 3) ||
      (b[at + 1] >> 5) != (kLatmSync & 7)) {
    return std::nullopt;
  }
  const int length = (b[at + 1] & 0x1F) << 8 | b[at + 2];
  if (length == 0) return std::nullopt;
  Frame f;
  AudioHeader& h = f.header;
  h.format = AudioFormat::aac_latm;
  h.offset = at;
  h.frame_size = kLatmHeaderBytes + length;
  const std::size_t end = std::min(b.size(), at + static_cast<std::size_t>(h.frame_size));
  if (!read_mux_config(b, at + kLatmHeaderBytes, end, h)) return std::nullopt;
  return f;
}

std::optional<AudioHeader> parse_adts(std::span<const std::uint8_t> bytes) {
  return find_frame(bytes, kAdtsHeaderBytes, 0xFF, decode_adts);
}

std::optional<AudioHeader> parse_adts_at_start(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  return frame_at(bytes, 0, kAdtsHeaderBytes, decode_adts);
}

std::optional<AudioHeader> parse_latm(std::span<const std::uint8_t> bytes) {
  std::optional<AudioHeader> h = find_frame(bytes, kLatmHeaderBytes, kLatmSync >> 3, decode_latm);
  // A stream may start at a frame that uses the config of one before: the facts come from the
  // first frame of the chain after it that carries one.
  std::size_t at = h ? h->offset : 0;
  while (h && h->sample_rate == 0 && h->channels == 0) {
    const std::optional<Frame> frame = decode_latm(bytes, at);
    if (!frame) break;
    if (frame->header.sample_rate != 0 || frame->header.channels != 0) {
      const std::size_t offset = h->offset;
      const int frame_size = h->frame_size;
      h = frame->header;
      h->offset = offset;
      h->frame_size = frame_size;
      break;
    }
    at += static_cast<std::size_t>(frame->header.frame_size);
    if (at >= bytes.size()) break;
  }
  return h;
}

}  // namespace es
