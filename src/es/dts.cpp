#include "es/bit_cursor.h"
#include "es/es.h"
#include "es/frame_search.h"

namespace es {
namespace {

constexpr int kHeaderBytes = 11;  // the sync and the 56 bits up to the lfe field
constexpr std::uint8_t kSync[4] = {0x7F, 0xFE, 0x80, 0x01};

// Hz by sample rate code; 0 for the codes that are not used.
constexpr int kSampleRates[16] = {0,     8000, 16000, 32000, 0,     0,     11025, 22050,
                                  44100, 0,    0,     12000, 24000, 48000, 96000, 192000};
// bit/s by bit rate code; codes 29..31 (open, variable, lossless) state none.
constexpr int kBitRates[32] = {32000,   56000,   64000,   96000,   112000,  128000,  192000,
                               224000,  256000,  320000,  384000,  448000,  512000,  576000,
                               640000,  768000,  896000,  1024000, 1152000, 1280000, 1344000,
                               1408000, 1411200, 1472000, 1536000, 1920000, 2048000, 3072000,
                               3840000, 0,       0,       0};
// The loudspeakers by amode 0..9: mono, dual mono, stereo, sum/difference, total, 3/0 (C L R),
// 2/1 (L R and a surround behind), 3/1, 2/2 (the surrounds at the sides), 3/2.
constexpr std::uint64_t kStereo = kFrontLeft | kFrontRight;
constexpr std::uint64_t kLayouts[10] = {kFrontCenter,
                                        kStereo,
                                        kStereo,
                                        kStereo,
                                        kStereo,
                                        kStereo | kFrontCenter,
                                        kStereo | kBackCenter,
                                        kStereo | kFrontCenter | kBackCenter,
                                        kStereo | kSideLeft | kSideRight,
                                        kStereo | kFrontCenter | kSideLeft | kSideRight};
constexpr int kSamplesPerBlock = 32;
// ext_audio_type: the extensions that name a profile.
constexpr std::uint32_t kXch = 0;
constexpr std::uint32_t kX96 = 2;
constexpr std::uint32_t kXxch = 6;

constexpr std::uint8_t kSubstreamSync[4] = {0x64, 0x58, 0x20, 0x25};
constexpr int kSubstreamHeaderBytes = 10;

}  // namespace

std::optional<Frame> decode_dts(std::span<const std::uint8_t> b, std::size_t at) {
  if (b.size() - at < kHeaderBytes || b[at] != kSync[0] || b[at + 1] != kSync[1] ||
      b[at + 2] != kSync[2] || b[at + 3] != kSync[3]) {
    return std::nullopt;
  }
  BitCursor c(b, at + 4);
  c.skip(1);  // frame_type
  const std::uint32_t deficit = c.get(5);
  c.skip(1);  // crc_present
  const std::uint32_t npcm_blocks = c.get(7) + 1;
  const int frame_size = static_cast<int>(c.get(14)) + 1;
  const std::uint32_t amode = c.get(6);
  const std::uint32_t rate_code = c.get(4);
  const std::uint32_t bit_rate_code = c.get(5);
  const std::uint32_t reserved = c.get(1);
  c.skip(4);  // drc, timestamp, aux, hdcd
  const std::uint32_t ext_audio_type = c.get(3);
  const std::uint32_t ext_audio = c.get(1);
  c.skip(1);  // aspf
  const std::uint32_t lfe = c.get(2);
  if (deficit != 31 || npcm_blocks % 8 != 0 || frame_size < 96 || amode > 9 ||
      kSampleRates[rate_code] == 0 || reserved != 0 || lfe == 3) {
    return std::nullopt;
  }
  Frame f = whole_frame(AudioFormat::dts, at, frame_size, kSampleRates[rate_code],
                        kLayouts[amode] | (lfe != 0 ? kLowFrequency : 0),
                        static_cast<int>(npcm_blocks) * kSamplesPerBlock, rate_code << 8 | amode);
  f.header.bit_rate = kBitRates[bit_rate_code];
  f.header.profile = "DTS";
  if (ext_audio != 0 && (ext_audio_type == kXch || ext_audio_type == kXxch)) {
    f.header.profile = "DTS-ES";
  } else if (ext_audio != 0 && ext_audio_type == kX96) {
    f.header.profile = "DTS 96/24";
  }
  return f;
}

// sync(32) user_defined(8) extension_index(2) header_size_type(1) | 0: header_size(8)
// frame_size(16), 1: header_size(12) frame_size(20); both sizes one less than they are.
std::optional<Frame> decode_dts_substream(std::span<const std::uint8_t> b, std::size_t at) {
  if (b.size() - at < kSubstreamHeaderBytes || b[at] != kSubstreamSync[0] ||
      b[at + 1] != kSubstreamSync[1] || b[at + 2] != kSubstreamSync[2] ||
      b[at + 3] != kSubstreamSync[3]) {
    return std::nullopt;
  }
  BitCursor c(b, at + 4);
  c.skip(8 + 2);
  const bool long_sizes = c.get(1) != 0;
  const int header_size = static_cast<int>(c.get(long_sizes ? 12 : 8)) + 1;
  const int frame_size = static_cast<int>(c.get(long_sizes ? 20 : 16)) + 1;
  if (frame_size < header_size || header_size < kSubstreamHeaderBytes) return std::nullopt;
  Frame f;
  f.header.format = AudioFormat::dts;
  f.header.offset = at;
  f.header.frame_size = frame_size;
  f.describes_stream = false;
  f.part = Frame::Part::extension;
  return f;
}

std::optional<AudioHeader> parse_dts(std::span<const std::uint8_t> bytes) {
  return find_frame(bytes, kHeaderBytes, kSync[0], decode_dts);
}

}  // namespace es
