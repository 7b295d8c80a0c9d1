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
// By amode 0..9: mono, dual mono, stereo, sum/difference, total, 3/0, 2/1, 3/1, 2/2, 3/2.
constexpr int kChannels[10] = {1, 2, 2, 2, 2, 3, 3, 4, 4, 5};

std::optional<Frame> decode(std::span<const std::uint8_t> b, std::size_t at) {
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
  c.skip(3);  // ext_audio_type
  c.skip(2);  // ext_audio, aspf
  const std::uint32_t lfe = c.get(2);
  if (deficit != 31 || npcm_blocks % 8 != 0 || frame_size < 96 || amode > 9 ||
      kSampleRates[rate_code] == 0 || reserved != 0 || lfe == 3) {
    return std::nullopt;
  }
  Frame f = whole_frame(AudioFormat::dts, at, frame_size, kSampleRates[rate_code],
                        kChannels[amode] + (lfe != 0 ? 1 : 0), rate_code << 8 | amode);
  f.header.bit_rate = kBitRates[bit_rate_code];
  return f;
}

}  // namespace

std::optional<AudioHeader> parse_dts(std::span<const std::uint8_t> bytes) {
  return find_frame(bytes, kHeaderBytes, kSync[0], decode);
}

}  // namespace es
