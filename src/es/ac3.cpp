#include <bit>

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
// The loudspeakers by acmod, as ffmpeg lays them out; 0, two independent mono programmes,
// as a stereo pair.
constexpr std::uint64_t kStereo = kFrontLeft | kFrontRight;
constexpr std::uint64_t kLayouts[8] = {kStereo,
                                       kFrontCenter,
                                       kStereo,
                                       kStereo | kFrontCenter,
                                       kStereo | kBackCenter,
                                       kStereo | kFrontCenter | kBackCenter,
                                       kStereo | kSideLeft | kSideRight,
                                       kStereo | kFrontCenter | kSideLeft | kSideRight};
// The loudspeakers of each bit of a dependent E-AC-3 frame's chanmap, its first bit first:
// L C R Ls Rs, Lc/Rc, Lrs/Rrs, Cs, Ts, Lsd/Rsd, Lw/Rw, Vhl/Vhr, Vhc, Lts/Rts, LFE2, LFE.
constexpr std::uint64_t kChanmapLayouts[16] = {kFrontLeft,
                                               kFrontCenter,
                                               kFrontRight,
                                               kSideLeft,
                                               kSideRight,
                                               kFrontLeftOfCenter | kFrontRightOfCenter,
                                               kBackLeft | kBackRight,
                                               kBackCenter,
                                               kTopCenter,
                                               kSurroundDirectLeft | kSurroundDirectRight,
                                               kWideLeft | kWideRight,
                                               kTopFrontLeft | kTopFrontRight,
                                               kTopFrontCenter,
                                               kTopBackLeft | kTopBackRight,
                                               kLowFrequency2,
                                               kLowFrequency};

std::uint64_t layout(int acmod, int lfeon) {
  return kLayouts[acmod] | (lfeon != 0 ? kLowFrequency : 0);
}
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

// A dependent frame's loudspeakers: its chanmap, when it has one and `c` holds it, else those of
// its acmod and lfeon. After bsid: dialnorm(5) compre(1) [compr(8)], for acmod 0 the same again
// for the second programme, then chanmape(1) [chanmap(16)].
std::uint64_t dependent_layout(BitCursor& c, int acmod, int lfeon) {
  for (int programme = 0; programme < (acmod == 0 ? 2 : 1); ++programme) {
    c.skip(5);                     // dialnorm
    if (c.get(1) != 0) c.skip(8);  // compre, compr
  }
  if (c.get(1) == 0) return layout(acmod, lfeon);
  const std::uint32_t chanmap = c.get(16);
  if (c.exhausted()) return layout(acmod, lfeon);
  std::uint64_t mask = 0;
  for (int i = 0; i < 16; ++i) {
    if ((chanmap & (0x8000u >> i)) != 0) mask |= kChanmapLayouts[i];
  }
  return mask;
}

}  // namespace

std::optional<Frame> decode_ac3(std::span<const std::uint8_t> b, std::size_t at) {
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
    h.channel_mask = layout(acmod, lfeon);
    h.channels = std::popcount(h.channel_mask);
    h.samples = 1536;
    h.frame_size = ac3_frame_words(fscod, frmsizecod) * 2;
  } else {
    h.format = AudioFormat::eac3;
    const int strmtyp = static_cast<int>(c.get(2));
    const int substreamid = static_cast<int>(c.get(3));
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
    h.samples = blocks * 256;
    h.bit_rate = static_cast<std::int64_t>(h.frame_size) * 8 * h.sample_rate / h.samples;
    f.describes_stream = strmtyp != 1;
    if (strmtyp == 1) {
      c.skip(5);  // bsid
      h.channel_mask = dependent_layout(c, acmod, lfeon);
      f.part = Frame::Part::extension;
    } else {
      h.channel_mask = layout(acmod, lfeon);
      if (substreamid != 0) f.part = Frame::Part::other;
    }
    h.channels = std::popcount(h.channel_mask);
  }
  f.family = static_cast<std::uint32_t>(h.format == AudioFormat::eac3) << 20 |
             static_cast<std::uint32_t>(h.sample_rate);
  return f;
}

std::optional<AudioHeader> parse_ac3(std::span<const std::uint8_t> bytes) {
  std::optional<AudioHeader> h = find_frame(bytes, kHeaderBytes, 0x0B, decode_ac3);
  if (!h || h->format != AudioFormat::eac3) return h;
  // The dependent frames after an independent one add their loudspeakers to its own.
  std::size_t at = h->offset + static_cast<std::size_t>(h->frame_size);
  while (at < bytes.size()) {
    const std::optional<Frame> next = decode_ac3(bytes, at);
    if (!next || next->part != Frame::Part::extension) break;
    h->channel_mask |= next->header.channel_mask;
    at += static_cast<std::size_t>(next->header.frame_size);
  }
  h->channels = std::popcount(h->channel_mask);
  return h;
}

}  // namespace es
