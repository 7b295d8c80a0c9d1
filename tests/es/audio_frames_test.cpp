#include "es/audio_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "support/stream_builder.h"

namespace {

using es::AudioFrames;
using es::Codec;

Bytes read_fixture(const std::string& name) {
  std::ifstream file(std::string(KAVOTRIN_SOURCE_DIR "/tests/data/es/") + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), {});
}

// A fixture of tests/data/es and what ffprobe says of it:
//   ffprobe -f FORMAT -show_packets -show_entries packet=pos,duration -of csv=p=0 FILE
//   ffprobe -f FORMAT -show_streams FILE
// (FORMAT mp3, ac3, eac3, dts, aac, loas). Every packet of these lasts the same.
struct WalkCase {
  const char* file;
  Codec codec;
  std::vector<std::size_t> packets;  // their pos
  std::int64_t duration;             // of each, in the stream's time base
  int time_base;                     // its denominator
  es::Facts facts;                   // sample_rate, channels, channel_layout, profile, bit_rate
  std::uint64_t changes = 0;
};

constexpr int kMpegBase = 14112000;  // mp3 demuxer's time base
constexpr int kAacBase = 28224000;   // aac and loas
constexpr int kTicks = 90000;        // ac3, eac3, dts

const std::vector<WalkCase>& walk_cases() {
  static const std::vector<WalkCase> cases = {
      {"mono22k.mp3",
       Codec::mp3,
       {0, 104, 209, 313, 418, 522, 627, 731, 836, 940},
       368640,
       kMpegBase,
       {.bit_rate = 32000, .sample_rate = 22050, .channels = 1, .channel_layout = "mono"}},
      {"stereo44k.mp3",
       Codec::mp3,
       {0, 208, 417, 626, 835},
       368640,
       kMpegBase,
       {.bit_rate = 64000, .sample_rate = 44100, .channels = 2, .channel_layout = "stereo"}},
      {"stereo48k.mp2",
       Codec::mp2,
       {0, 576, 1152, 1728},
       338688,
       kMpegBase,
       {.bit_rate = 192000, .sample_rate = 48000, .channels = 2, .channel_layout = "stereo"}},
      {"mono32k.mp2",
       Codec::mp2,
       {0, 288, 576},
       508032,
       kMpegBase,
       {.bit_rate = 64000, .sample_rate = 32000, .channels = 1, .channel_layout = "mono"}},
      // 1536 samples at 44.1 kHz are 3134.69 ticks; ffprobe's packets say 3134.
      {"surround44k.ac3",
       Codec::ac3,
       {0, 1670, 3342},
       3134,
       kTicks,
       {.bit_rate = 384000, .sample_rate = 44100, .channels = 6, .channel_layout = "5.1(side)"}},
      {"mono48k.ac3",
       Codec::ac3,
       {0, 256, 512, 768},
       2880,
       kTicks,
       {.bit_rate = 64000, .sample_rate = 48000, .channels = 1, .channel_layout = "mono"}},
      {"back30_32k.ac3",
       Codec::ac3,
       {0, 576, 1152},
       4320,
       kTicks,
       {.bit_rate = 96000, .sample_rate = 32000, .channels = 3, .channel_layout = "3.0(back)"}},
      // Stereo, then 5.1: ffprobe's stream is what it decoded last (its bit_rate, 150857, an
      // average over both); the frames' own bit rate is 192000.
      {"stereo_then_51.ac3",
       Codec::ac3,
       {0, 384, 768, 1152, 1536, 2304, 3072, 3840},
       2880,
       kTicks,
       {.bit_rate = 192000, .sample_rate = 48000, .channels = 6, .channel_layout = "5.1(side)"},
       1},
      {"stereo48k.eac3",
       Codec::eac3,
       {0, 384, 768, 1152, 1536, 1920},
       2880,
       kTicks,
       {.bit_rate = 96000, .sample_rate = 48000, .channels = 2, .channel_layout = "stereo"}},
      {"surround48k.eac3",
       Codec::eac3,
       {0, 768, 1536, 2304},
       2880,
       kTicks,
       {.bit_rate = 192000, .sample_rate = 48000, .channels = 6, .channel_layout = "5.1(side)"}},
      {"surround48k.dts",
       Codec::dts,
       {0, 1884, 3768},
       960,
       kTicks,
       {.bit_rate = 1411200,
        .sample_rate = 48000,
        .channels = 6,
        .profile = "DTS",
        .channel_layout = "5.1(side)"}},
      // AAC: ffprobe's bit_rate is a measured average; the headers state none.
      {"stereo44k.aac",
       Codec::aac,
       {0, 345, 760},
       655360,
       kAacBase,
       {.sample_rate = 44100, .channels = 2, .profile = "LC", .channel_layout = "stereo"}},
      {"surround48k.aac",
       Codec::aac,
       {0, 490, 1152, 1518, 1918},
       602112,
       kAacBase,
       {.sample_rate = 48000, .channels = 6, .profile = "LC", .channel_layout = "5.1"}},
      {"stereo48k_ltp.aac",
       Codec::aac,
       {0, 139, 370, 495, 623, 774},
       602112,
       kAacBase,
       {.sample_rate = 48000, .channels = 2, .profile = "LTP", .channel_layout = "stereo"}},
      {"mono48k.latm",
       Codec::aac_latm,
       {0, 202, 442, 605, 771, 974},
       602112,
       kAacBase,
       {.sample_rate = 48000, .channels = 1, .profile = "LC", .channel_layout = "mono"}},
      {"stereo22k.latm",
       Codec::aac_latm,
       {0, 321, 776},
       1310720,
       kAacBase,
       {.sample_rate = 22050, .channels = 2, .profile = "LC", .channel_layout = "stereo"}},
      // SBR announced over LC frames (see make.sh): ffprobe's rate, channels and durations
      // (2048 samples at 48 kHz) are these, but its profile is "LC", since it names HE-AAC only
      // once it decodes SBR data, which these frames lack. The config says HE-AAC.
      {"sbr48k.latm",
       Codec::aac_latm,
       {0, 269, 497, 644, 811, 965},
       1204224,
       kAacBase,
       {.sample_rate = 48000, .channels = 2, .profile = "HE-AAC", .channel_layout = "stereo"}},
  };
  return cases;
}

double packet_ticks(const WalkCase& c) {
  return static_cast<double>(c.duration) * kTicks / c.time_base;
}
// ffprobe's durations are whole units of the time base: ours may be up to one more.
double tolerance(const WalkCase& c, std::size_t packets) {
  return (static_cast<double>(packets) + 1) * kTicks / c.time_base + 1e-6;
}

void expect_facts(const es::Facts& got, const es::Facts& want) {
  EXPECT_EQ(got.sample_rate, want.sample_rate);
  EXPECT_EQ(got.channels, want.channels);
  EXPECT_EQ(got.channel_layout, want.channel_layout);
  EXPECT_EQ(got.profile, want.profile);
  EXPECT_EQ(got.bit_rate, want.bit_rate);
}

// Feeds `bytes` in pieces of the sizes `next_piece` gives (at least 1).
template <class NextPiece>
void feed_in_pieces(AudioFrames& walk, const Bytes& bytes, NextPiece next_piece) {
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t n = std::min(next_piece(), bytes.size() - at);
    walk.feed(bytes.data() + at, n);
    at += n;
  }
}

// Whole, a byte at a time and in random pieces: the same frames, durations and facts as
// ffprobe's.
TEST(AudioFrames, FixturesAsFfprobeSeesThem) {
  std::mt19937 random(7);
  for (const WalkCase& c : walk_cases()) {
    SCOPED_TRACE(c.file);
    const Bytes bytes = read_fixture(c.file);
    ASSERT_GT(bytes.size(), c.packets.back());
    const auto one = [] { return std::size_t{1}; };
    const auto random_piece = [&random] { return std::size_t{random() % 300 + 1}; };
    const auto whole = [&bytes] { return bytes.size(); };
    for (const std::function<std::size_t()>& piece :
         std::vector<std::function<std::size_t()>>{whole, one, random_piece}) {
      AudioFrames walk(c.codec);
      feed_in_pieces(walk, bytes, piece);
      EXPECT_EQ(walk.frames(), c.packets.size());
      const std::size_t n = c.packets.size();
      EXPECT_NEAR(walk.ticks_since_mark(), packet_ticks(c) * static_cast<double>(n),
                  tolerance(c, n));
      EXPECT_NEAR(walk.frame_ticks(), packet_ticks(c), tolerance(c, 1));
      expect_facts(walk.facts(), c.facts);
      EXPECT_EQ(walk.changes(), c.changes);
    }
  }
}

// A mark at each packet's start, the bytes in random pieces between: the duration since each
// mark is that one packet's. A mark one byte into a header is passed by the frame it cuts (its
// first byte came before), so the unit after it holds no frame start.
TEST(AudioFrames, MarksAtPacketStartsAndInsideHeaders) {
  std::mt19937 random(11);
  for (const WalkCase& c : walk_cases()) {
    SCOPED_TRACE(c.file);
    const Bytes bytes = read_fixture(c.file);
    AudioFrames walk(c.codec);
    EXPECT_EQ(walk.frames(), 0u);
    EXPECT_EQ(walk.frame_ticks(), 0);
    for (std::size_t i = 0; i < c.packets.size(); ++i) {
      const std::size_t from = c.packets[i];
      const std::size_t to = i + 1 < c.packets.size() ? c.packets[i + 1] : bytes.size();
      walk.mark();
      EXPECT_EQ(walk.ticks_since_mark(), 0);
      const bool split = i % 2 == 1;  // every other header is cut by a mark after its first byte
      std::size_t at = from;
      if (split) {
        walk.feed(bytes.data() + at, 1);
        ++at;
        walk.mark();
      }
      while (at < to) {
        const std::size_t n = std::min<std::size_t>(random() % 40 + 1, to - at);
        walk.feed(bytes.data() + at, n);
        at += n;
      }
      EXPECT_EQ(walk.frames(), i + 1) << i;
      EXPECT_NEAR(walk.ticks_since_mark(), split ? 0 : packet_ticks(c), tolerance(c, 1)) << i;
    }
  }
}

// Garbage after the first frame, with first bytes of the sync word in it and a copy of the
// second frame's header whose body and next frame are missing: passed over, no frame counted.
// (A frame found by search stands once the header after it checks out: the third is there.)
TEST(AudioFrames, GarbageBetweenFramesIsNoFrame) {
  std::mt19937 random(3);
  for (const WalkCase& c : walk_cases()) {
    SCOPED_TRACE(c.file);
    ASSERT_GE(c.packets.size(), 3u);
    const Bytes bytes = read_fixture(c.file);
    const auto second = static_cast<std::ptrdiff_t>(c.packets[1]);
    Bytes garbage = counting_bytes(100, 0x10);
    for (std::size_t k = 0; k < garbage.size(); k += 7) garbage[k] = bytes[0];
    garbage.insert(garbage.end(), bytes.begin() + second, bytes.begin() + second + 12);
    Bytes damaged(bytes.begin(), bytes.begin() + second);
    damaged.insert(damaged.end(), garbage.begin(), garbage.end());
    damaged.insert(damaged.end(), bytes.begin() + second, bytes.end());
    for (const bool bytewise : {false, true}) {
      AudioFrames walk(c.codec);
      feed_in_pieces(walk, damaged, [&] { return bytewise ? 1 : random() % 64 + 1; });
      EXPECT_EQ(walk.frames(), c.packets.size());
      const std::size_t n = c.packets.size();
      EXPECT_NEAR(walk.ticks_since_mark(), packet_ticks(c) * static_cast<double>(n),
                  tolerance(c, n));
      expect_facts(walk.facts(), c.facts);
      EXPECT_EQ(walk.changes(), c.changes);
    }
  }
}

// After damage, a whole frame of another sample rate (or profile) whose next header is of the
// stream's own is taken for a stray: no frame. (LATM's sync word is all its frames share.)
TEST(AudioFrames, AFrameOfAnotherFamilyAfterDamageIsPassedOver) {
  const struct {
    const char* stream;
    const char* stray;
    Codec codec;
  } cases[] = {{"stereo48k.mp2", "mono32k.mp2", Codec::mp2},
               {"mono48k.ac3", "back30_32k.ac3", Codec::ac3},
               {"stereo44k.aac", "stereo48k_ltp.aac", Codec::aac}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stream);
    const WalkCase& stream = *std::find_if(walk_cases().begin(), walk_cases().end(),
                                           [&](const WalkCase& w) { return w.file == c.stream; });
    const WalkCase& stray = *std::find_if(walk_cases().begin(), walk_cases().end(),
                                          [&](const WalkCase& w) { return w.file == c.stray; });
    const Bytes a = read_fixture(c.stream);
    const Bytes b = read_fixture(c.stray);
    const auto second = static_cast<std::ptrdiff_t>(stream.packets[1]);
    const auto stray_end = static_cast<std::ptrdiff_t>(stray.packets[1]);
    Bytes damaged(a.begin(), a.begin() + second);
    const Bytes garbage = counting_bytes(10, 0x20);
    damaged.insert(damaged.end(), garbage.begin(), garbage.end());
    damaged.insert(damaged.end(), b.begin(), b.begin() + stray_end);
    damaged.insert(damaged.end(), a.begin() + second, a.end());
    AudioFrames walk(c.codec);
    walk.feed(damaged.data(), damaged.size());
    EXPECT_EQ(walk.frames(), stream.packets.size());
    expect_facts(walk.facts(), stream.facts);
    EXPECT_EQ(walk.changes(), 0u);
  }
}

// A stream that ends inside a frame's header has one frame fewer; one that ends inside a
// body keeps it.
TEST(AudioFrames, StreamCutInsideAHeader) {
  for (const WalkCase& c : walk_cases()) {
    SCOPED_TRACE(c.file);
    const Bytes bytes = read_fixture(c.file);
    const std::size_t last = c.packets.back();
    for (const std::size_t keep : {last + 1, last + 2, last + 3}) {
      AudioFrames walk(c.codec);
      walk.feed(bytes.data(), keep);
      EXPECT_EQ(walk.frames(), c.packets.size() - 1) << keep;
    }
    AudioFrames walk(c.codec);
    walk.feed(bytes.data(), last + 20);
    EXPECT_EQ(walk.frames(), c.packets.size());
  }
}

// ---- streams made here ---------------------------------------------------------------------

// An E-AC-3 sync frame of 128 bytes, 48 kHz, six blocks (2880 ticks): sync(16) strmtyp(2)
// substreamid(3) frmsiz(11)=63 | fscod(2)=0 numblkscod(2)=3 acmod(3) lfeon(1) | bsid(5)=16
// dialnorm(5) compre(1)=0 [for a dependent frame: chanmape(1) chanmap(16)], zeros after.
Bytes eac3(int strmtyp, int substreamid, int acmod, int lfeon, int chanmap = -1) {
  BitWriter w;
  w.put(0x0B77, 16);
  w.put(static_cast<std::uint64_t>(strmtyp), 2);
  w.put(static_cast<std::uint64_t>(substreamid), 3);
  w.put(63, 11);
  w.put(0, 2);
  w.put(3, 2);
  w.put(static_cast<std::uint64_t>(acmod), 3);
  w.put(static_cast<std::uint64_t>(lfeon), 1);
  w.put(16, 5);
  w.put(0, 6);
  if (chanmap >= 0) {
    w.put(1, 1);
    w.put(static_cast<std::uint64_t>(chanmap), 16);
  }
  w.put(0, chanmap >= 0 ? 4 : 5);  // to the byte
  Bytes b = w.bytes();
  b.resize(128, 0);
  return b;
}

// Dependent frames add their loudspeakers to the frame before and count as no frame; an
// independent substream 1 and its dependents are passed over. A group without dependents
// after groups with them is a change, seen at the frame after it.
TEST(AudioFrames, Eac3DependentFramesBelongToTheFrameBefore) {
  const Bytes five_one = eac3(0, 0, 7, 1);
  const Bytes back_pair = eac3(1, 0, 2, 0, 0x0200);   // Lrs/Rrs
  const Bytes other = eac3(0, 1, 1, 0);               // substream 1: mono
  const Bytes other_part = eac3(1, 1, 1, 0, 0x0020);  // Lw/Rw
  const Bytes stream = join(
      {five_one, back_pair, other, other_part, five_one, back_pair, other, five_one, five_one});
  std::mt19937 random(5);
  for (int pass = 0; pass < 2; ++pass) {
    AudioFrames walk(Codec::eac3);
    // Up to the third group: 7.1 all along, with no change.
    const std::size_t third = 128 * 7;
    feed_in_pieces(walk, Bytes(stream.begin(), stream.begin() + third),
                   [&] { return pass == 0 ? 1 : random() % 50 + 1; });
    EXPECT_EQ(walk.frames(), 2u);
    EXPECT_EQ(walk.facts().channel_layout, "7.1");
    EXPECT_EQ(walk.facts().channels, 8);
    EXPECT_EQ(walk.changes(), 0u);
    walk.feed(stream.data() + third, stream.size() - third);
    EXPECT_EQ(walk.frames(), 4u);
    EXPECT_NEAR(walk.ticks_since_mark(), 4 * 2880.0, 1e-9);
    EXPECT_EQ(walk.facts().channel_layout, "5.1(side)");
    EXPECT_EQ(walk.changes(), 1u);
  }
}

// A DTS-HD extension substream after each core frame belongs to it: no frame, no duration;
// and the profile, which ffmpeg reads from the substream's assets, is left unsaid.
TEST(AudioFrames, DtsExtensionSubstreamsBelongToTheCoreFrame) {
  const Bytes cores = read_fixture("surround48k.dts");  // frames of 1884 bytes, 960 ticks
  // sync(32) user(8) index(2) short sizes(1) header_size(8)=15 frame_size(16)=99 ...
  BitWriter w;
  w.put(0x64582025, 32);
  w.put(0, 8);
  w.put(0, 2);
  w.put(0, 1);
  w.put(15, 8);
  w.put(99, 16);
  w.put(0, 5);  // to the byte
  Bytes substream = w.bytes();
  substream.resize(100, 0x7F);  // bytes that begin a core sync, to be skipped, not searched
  const auto core = [&cores](int i) {
    return Bytes(cores.begin() + 1884 * i,
                 cores.begin() + std::min<int>(1884 * (i + 1), static_cast<int>(cores.size())));
  };
  const Bytes stream = join({core(0), substream, core(1), substream, core(2)});
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, stream.size()}) {
    AudioFrames walk(Codec::dts);
    feed_in_pieces(walk, stream, [piece] { return piece; });
    EXPECT_EQ(walk.frames(), 3u);
    EXPECT_NEAR(walk.ticks_since_mark(), 3 * 960.0, 1e-9);
    EXPECT_EQ(walk.facts().channel_layout, "5.1(side)");
    EXPECT_EQ(walk.facts().profile, "");
    EXPECT_EQ(walk.changes(), 0u);
  }
}

// DVD LPCM: each unit is a frame of sample bytes x 8 / (channels x bits) samples. ffprobe's
// packet durations for ffmpeg -f vob -c:a pcm_dvd (and a 20-bit rewrite) count whole pairs of
// samples and whole ticks, so ours are up to two samples and a tick longer.
TEST(AudioFrames, LpcmDurationFromTheSampleBytes) {
  const struct {
    int channels;
    int bits;
    std::size_t bytes;  // the packet's, less the three LPCM header bytes
    int ffprobe_ticks;
  } cases[] = {
      {1, 16, 2012, 1886}, {1, 16, 1110, 1038}, {2, 16, 1992, 933}, {2, 16, 2012, 941},
      {6, 16, 2004, 311},  {8, 16, 1984, 232},  {2, 24, 2010, 626}, {1, 24, 2010, 1256},
      {2, 20, 2010, 753},  {2, 20, 1338, 498},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.channels) + "x" + std::to_string(c.bits));
    const es::LpcmFormat format{48000, c.channels, c.bits};
    AudioFrames walk(format);
    const Bytes samples = counting_bytes(c.bytes);
    const double want = static_cast<double>(c.bytes) * 8 / (c.channels * c.bits) * 90000 / 48000;
    for (int unit = 1; unit <= 3; ++unit) {
      walk.mark();
      feed_in_pieces(walk, samples, [] { return std::size_t{333}; });
      EXPECT_EQ(walk.frames(), static_cast<std::uint64_t>(unit));
      EXPECT_NEAR(walk.ticks_since_mark(), want, 1e-9);
      EXPECT_NEAR(walk.frame_ticks(), want, 1e-9);
    }
    EXPECT_GE(walk.ticks_since_mark(), c.ffprobe_ticks);
    EXPECT_LT(walk.ticks_since_mark(), c.ffprobe_ticks + 2 * 90000.0 / 48000 + 1);
    EXPECT_EQ(walk.facts().bits_per_raw_sample, c.bits);
    EXPECT_EQ(walk.changes(), 0u);
  }
  // Before the first mark, all that came is one unit.
  AudioFrames walk(es::LpcmFormat{48000, 2, 16});
  walk.feed(counting_bytes(100).data(), 100);
  walk.feed(counting_bytes(92).data(), 92);
  EXPECT_EQ(walk.frames(), 1u);
  EXPECT_NEAR(walk.ticks_since_mark(), 48 * 90000.0 / 48000, 1e-9);
}

// A codec with no frames walked here finds nothing in any bytes.
TEST(AudioFrames, OtherCodecsFindNothing) {
  const Bytes ac3 = read_fixture("mono48k.ac3");
  for (const Codec codec : {Codec::unknown, Codec::truehd, Codec::opus, Codec::mpeg2video}) {
    AudioFrames walk(codec);
    walk.feed(ac3.data(), ac3.size());
    EXPECT_EQ(walk.frames(), 0u);
    EXPECT_EQ(walk.ticks_since_mark(), 0);
    EXPECT_EQ(walk.facts().sample_rate, 0);
  }
}

}  // namespace
