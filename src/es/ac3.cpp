#include "es/bit_cursor.h"
#include "es/es.h"
#include "es/frame_search.h"

namespace es {
namespace {

// Every field up to lfeon in both syntaxes lies in the first 7 bytes (AC-3: 56 bits at most),
// so a decode that has them never reads past the end.
constexpr int kHeaderBytes = 7;

constexpr int kSampleRates[3] = {48000, 44100, 32000};
// kbit/s by frmsizecod / 2.
constexpr int kBitRates[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                               192, 224, 256, 320, 384, 448, 512, 576, 640};
// By acmod; 0 is two independent mono programmes.
constexpr int kChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
constexpr int kEac3Blocks[4] = {1, 2, 3, 6};

// AC-3 frame length in 16-bit words: the bit rate over the frame's 1536 samples; at 44.1 kHz
// that is not whole, and odd frmsizecod values round up.
int ac3_frame_words(int fscod, int frmsizecod) {
  const int kbps = kBitRates[frmsizecod >> 1];
  switch (fscod) {
    case 0:
      return kbps * 2;
    case 1:
      return kbps * 320 / 147 + (frmsizecod & 1);
    default:
      return kbps * 3;
  }
}

std::optional<Frame> decode(std::span<const std::uint8_t> b, std::size_t at) {
  if (b.size() - at < kHeaderBytes || b[at] != 0x0B || b[at + 1] != 0x77) return std::nullopt;
  const int bsid = b[at + 5] >> 3;
  if (bsid > 16) return std::nullopt;
  Frame f;
  AudioHeader& h = f.header;
  h.offset = at;
  h.bsid = bsid;
  BitCursor c(b, at + 2);
  if (bsid <= 10) {
    h.format = AudioFormat::ac3;
    c.skip(16);  // crc1
    const int fscod = static_cast<int>(c.get(2));
    const int frmsizecod = static_cast<int>(c.get(6));
    c.skip(5);  // bsid
    c.skip(3);  // bsmod
    const int acmod = static_cast<int>(c.get(3));
    if (fscod == 3 || frmsizecod > 37) return std::nullopt;
    if ((acmod & 1) != 0 && acmod != 1) c.skip(2);  // cmixlev
    if ((acmod & 4) != 0) c.skip(2);                // surmixlev
    if (acmod == 2) c.skip(2);                      // dsurmod
    const int lfeon = static_cast<int>(c.get(1));
    const int shift = bsid > 8 ? bsid - 8 : 0;
    h.sample_rate = kSampleRates[fscod] >> shift;
    h.bit_rate = (static_cast<std::int64_t>(kBitRates[frmsizecod >> 1]) * 1000) >> shift;
    h.channels = kChannels[acmod] + lfeon;
    h.frame_size = ac3_frame_words(fscod, frmsizecod) * 2;
  } else {
    h.format = AudioFormat::eac3;
    const int strmtyp = static_cast<int>(c.get(2));
    c.skip(3);  // substreamid
    const int frmsiz = static_cast<int>(c.get(11));
    const int fscod = static_cast<int>(c.get(2));
    int blocks = 6;
    if (fscod == 3) {
      const int fscod2 = static_cast<int>(c.get(2));
      if (fscod2 == 3) return std::nullopt;
      h.sample_rate = kSampleRates[fscod2] / 2;
    } else {
      blocks = kEac3Blocks[c.get(2)];
      h.sample_rate = kSampleRates[fscod];
    }
    const int acmod = static_cast<int>(c.get(3));
    const int lfeon = static_cast<int>(c.get(1));
    h.frame_size = (frmsiz + 1) * 2;
    if (strmtyp == 3 || h.frame_size < kHeaderBytes) return std::nullopt;
    h.channels = kChannels[acmod] + lfeon;
    h.bit_rate = static_cast<std::int64_t>(h.frame_size) * 8 * h.sample_rate / (blocks * 256);
    f.describes_stream = strmtyp != 1;
  }
  f.family = static_cast<std::uint32_t>(h.format == AudioFormat::eac3) << 20 |
             static_cast<std::uint32_t>(h.sample_rate);
  return f;
}

}  // namespace

std::optional<AudioHeader> parse_ac3(std::span<const std::uint8_t> bytes) {
  return find_frame(bytes, kHeaderBytes, 0x0B, decode);
}

}  // namespace es
