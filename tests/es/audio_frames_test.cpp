#include "es/audio_frames.h"

#include <gtest/gtest.h>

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

}  // namespace
