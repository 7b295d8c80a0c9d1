// The video facts of real streams' first headers against what ffprobe says of those streams,
// and what a header cut short still tells.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "es/es.h"
#include "support/video_facts_check.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using es::Codec;

Bytes read_fixture(const std::string& name) {
  std::ifstream file(std::string(KAVOTRIN_SOURCE_DIR "/tests/data/es/") + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), {});
}

struct Fixture {
  const char* file;  // tests/data/es, made by make.sh
  Codec codec;
  es::Facts facts;  // the video keys of ffprobe -show_streams on the whole stream
};

es::Facts picture(int width, int height, int sar_num, int sar_den, int dar_num, int dar_den) {
  return {.width = width,
          .height = height,
          .sar_num = sar_num,
          .sar_den = sar_den,
          .dar_num = dar_num,
          .dar_den = dar_den};
}

// A fixture's facts: the picture, then the rest.
es::Facts with(es::Facts f, int rate_num, int rate_den, std::string profile,
               std::optional<int> level, std::string field_order, int bits = 0) {
  f.frame_rate_num = rate_num;
  f.frame_rate_den = rate_den;
  f.profile = std::move(profile);
  f.level = level;
  f.field_order = std::move(field_order);
  f.bits_per_raw_sample = bits;
  return f;
}

// make.sh prints these for each stream. What ffprobe shows that is left out here:
// bits_per_raw_sample is N/A for all but H.264; field_order "unknown" is "" (MPEG-1, MPEG-4,
// HEVC frames); the MPEG-4 streams made by ffmpeg's encoder have no fixed VOP rate, and
// ffprobe's 25/1 for them comes from the time stamps.
const Fixture kFixtures[] = {
    {"pal.m2v", Codec::mpeg2video,
     with(picture(352, 288, 1, 1, 11, 9), 25, 1, "Main", 8, "progressive")},
    {"ntsc_wide.m2v", Codec::mpeg2video,
     with(picture(720, 480, 32, 27, 16, 9), 30000, 1001, "Main", 8, "progressive")},
    {"twelve_fps.m2v", Codec::mpeg2video,
     with(picture(64, 48, 1, 1, 4, 3), 12, 1, "Main", 8, "progressive")},
    {"tff.m2v", Codec::mpeg2video, with(picture(720, 576, 16, 15, 4, 3), 25, 1, "Main", 8, "tt")},
    {"bff_wide.m2v", Codec::mpeg2video,
     with(picture(720, 576, 64, 45, 16, 9), 25, 1, "Main", 8, "bb")},
    {"studio422.m2v", Codec::mpeg2video,
     with(picture(176, 144, 1, 1, 11, 9), 25, 1, "4:2:2", 5, "progressive")},
    {"simple.m2v", Codec::mpeg2video,
     with(picture(176, 144, 1, 1, 11, 9), 25, 1, "Simple", 8, "progressive")},
    {"hd.m2v", Codec::mpeg2video,
     with(picture(1920, 1080, 1, 1, 16, 9), 25, 1, "High", 4, "progressive")},
    {"film.m1v", Codec::mpeg1video, with(picture(352, 240, 1, 1, 22, 15), 24000, 1001, "", {}, "")},
    {"ntsc_43.m1v", Codec::mpeg1video,
     with(picture(352, 240, 200, 219, 880, 657), 30000, 1001, "", {}, "")},
    {"pal_wide.m1v", Codec::mpeg1video, with(picture(352, 288, 49, 33, 49, 27), 25, 1, "", {}, "")},
    {"high.h264", Codec::h264,
     with(picture(320, 240, 1, 1, 4, 3), 25, 1, "High", 13, "progressive", 8)},
    {"cropped_baseline.h264", Codec::h264,
     with(picture(200, 120, 1, 1, 5, 3), 25, 1, "Constrained Baseline", 11, "progressive", 8)},
    {"main.h264", Codec::h264,
     with(picture(176, 144, 1, 1, 11, 9), 25, 1, "Main", 11, "progressive", 8)},
    {"high10.h264", Codec::h264,
     with(picture(176, 144, 1, 1, 11, 9), 25, 1, "High 10", 11, "progressive", 10)},
    {"high422.h264", Codec::h264,
     with(picture(176, 144, 1, 1, 11, 9), 25, 1, "High 4:2:2", 11, "progressive", 8)},
    {"intra422.h264", Codec::h264,
     with(picture(176, 144, 1, 1, 11, 9), 25, 1, "High 4:2:2 Intra", 11, "progressive", 10)},
    {"tff.h264", Codec::h264, with(picture(176, 144, 1, 1, 11, 9), 25, 1, "High", 21, "tt", 8)},
    {"tff_no_timing.h264", Codec::h264,
     with(picture(176, 144, 1, 1, 11, 9), 25, 1, "High", 21, "bb", 8)},
    {"bff.h264", Codec::h264, with(picture(176, 144, 1, 1, 11, 9), 25, 1, "High", 21, "bb", 8)},
    {"ntsc_tff.h264", Codec::h264,
     with(picture(176, 144, 1, 1, 11, 9), 30000, 1001, "High", 21, "tt", 8)},
    {"sar16_11.h264", Codec::h264,
     with(picture(176, 144, 16, 11, 16, 9), 25, 1, "High", 11, "progressive", 8)},
    {"pal_wide.h264", Codec::h264,
     with(picture(720, 576, 64, 45, 16, 9), 25, 1, "Constrained Baseline", 30, "progressive", 8)},
    // ffmpeg's rounding of terms past its bounds: 2^20 for the display aspect ratio, 2^30 for
    // the frame rate.
    {"odd_sar.h264", Codec::h264,
     with(picture(1918, 1078, 65521, 65519, 780721, 438786), 25, 1, "Constrained Baseline", 40,
          "progressive", 8)},
    {"odd_ticks.h264", Codec::h264,
     with(picture(1918, 1078, 1, 1, 137, 77), 1054788730, 1964703, "Constrained Baseline", 40,
          "progressive", 8)},
    {"windowed.hevc", Codec::hevc, with(picture(196, 116, 1, 1, 49, 29), 25, 1, "Main", 60, "")},
    {"main10.hevc", Codec::hevc, with(picture(176, 144, 1, 1, 11, 9), 25, 1, "Main 10", 60, "")},
    {"rext422.hevc", Codec::hevc, with(picture(176, 144, 1, 1, 11, 9), 25, 1, "Rext", 60, "")},
    {"wide.hevc", Codec::hevc, with(picture(176, 144, 64, 45, 704, 405), 25, 1, "Main", 60, "")},
    {"vps_timing.hevc", Codec::hevc,
     with(picture(176, 144, 64, 45, 704, 405), 60000, 1001, "Main", 60, "")},
    {"tff.hevc", Codec::hevc,
     with(picture(176, 144, 1, 1, 11, 9), 25, 1, "Main", 60, "progressive")},
    {"bff.hevc", Codec::hevc, with(picture(176, 144, 1, 1, 11, 9), 25, 1, "Main", 60, "tt")},
    {"simple.m4v", Codec::mpeg4,
     with(picture(176, 144, 1, 1, 11, 9), 0, 0, "Simple Profile", 1, "")},
    {"asp.m4v", Codec::mpeg4,
     with(picture(176, 144, 1, 1, 11, 9), 0, 0, "Advanced Simple Profile", 1, "")},
    {"wide.m4v", Codec::mpeg4,
     with(picture(176, 144, 16, 11, 16, 9), 0, 0, "Simple Profile", 1, "")},
    {"xvid.m4v", Codec::mpeg4,
     with(picture(176, 144, 1, 1, 11, 9), 25, 1, "Simple Profile", 3, "")},
    {"xvid_ntsc.m4v", Codec::mpeg4,
     with(picture(176, 144, 1, 1, 11, 9), 30000, 1001, "Simple Profile", 3, "")},
    {"xvid_wide.m4v", Codec::mpeg4,
     with(picture(176, 144, 64, 45, 704, 405), 25, 1, "Simple Profile", 3, "")},
};

TEST(VideoFacts, FixturesAgreeWithFfprobe) {
  for (const Fixture& c : kFixtures) {
    SCOPED_TRACE(c.file);
    const Bytes bytes = read_fixture(c.file);
    ASSERT_GE(bytes.size(), 1024u);
    const es::StreamInfo info = es::recognise(0xE0, -1, bytes);
    EXPECT_EQ(info.codec, c.codec);
    expect_video_facts(info.facts, c.facts);
    const std::optional<es::StreamInfo> payload = es::recognise_video_payload(bytes);
    ASSERT_TRUE(payload);
    expect_video_facts(payload->facts, c.facts);
    const std::optional<es::Facts> first = es::video_facts(c.codec, bytes);
    ASSERT_TRUE(first);
    expect_video_facts(*first, c.facts);
  }
}

// video_facts reads only its codec's headers: another video codec's stream, or a codec it has
// no reader for, tells nothing. (An MPEG-2 stream's headers are MPEG-1 video's too, and read as
// they are.)
TEST(VideoFacts, OnlyTheCodecsOwnHeaders) {
  const Codec codecs[] = {Codec::mpeg1video, Codec::mpeg2video, Codec::h264, Codec::hevc,
                          Codec::mpeg4,      Codec::vc1,        Codec::mp2};
  for (const Fixture& c : kFixtures) {
    SCOPED_TRACE(c.file);
    const Bytes bytes = read_fixture(c.file);
    for (const Codec other : codecs) {
      SCOPED_TRACE(es::codec_name(other));
      if (other == c.codec) continue;
      const std::optional<es::Facts> got = es::video_facts(other, bytes);
      if (c.codec == Codec::mpeg2video && other == Codec::mpeg1video) {
        ASSERT_TRUE(got);
        expect_video_facts(*got, c.facts);
      } else {
        EXPECT_FALSE(got);
      }
    }
  }
}

// Every prefix of a fixture (its first headers and some bytes after them) tells the whole
// stream's facts or fewer; video_facts tells nothing until the first header is whole, and from
// then on tells it.
TEST(VideoFacts, EveryPrefixTellsTheTruthOrLess) {
  for (const Fixture& c : kFixtures) {
    SCOPED_TRACE(c.file);
    const Bytes bytes = read_fixture(c.file);
    bool told = false;
    for (std::size_t n = 0; n <= bytes.size(); ++n) {
      SCOPED_TRACE(n);
      const std::span<const std::uint8_t> prefix(bytes.data(), n);
      expect_no_other_video_facts(es::recognise(0xE0, -1, prefix).facts, c.facts);
      const std::optional<es::Facts> first = es::video_facts(c.codec, prefix);
      ASSERT_TRUE(first || !told);
      told = first.has_value();
      if (first) expect_no_other_video_facts(*first, c.facts);
    }
  }
}

// The end of the first header of `codec` in `b` (sequence header, SPS, video object layer):
// where the start code after it begins (for MPEG-2, the sequence extension's).
std::size_t first_header_end(const Bytes& b, Codec codec) {
  const auto is_header = [&](std::size_t i) {
    switch (codec) {
      case Codec::mpeg1video:
      case Codec::mpeg2video:
        return b[i + 3] == 0xB3;
      case Codec::h264:
        return (b[i + 3] & 0x1F) == 7;
      case Codec::hevc:
        return b[i + 3] == 0x42;
      default:
        return (b[i + 3] & 0xF0) == 0x20;
    }
  };
  std::size_t i = 0;
  while (!(b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && is_header(i))) ++i;
  for (i += 4; !(b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1); ++i) {
  }
  return i;
}

// A header cut short is no header to video_facts, whatever its first fields say; what the
// finders read of it tells no fact of the part cut off.
TEST(VideoFacts, CutHeaderTellsNothingOfWhatIsCut) {
  const struct {
    const char* file;
    Codec codec;
    std::ptrdiff_t cut_from_end;  // where the cut lies from the end of the first header
    es::Facts from_the_cut;       // what recognise still tells
  } cases[] = {
      // Inside the sequence extension, before its frame rate fields: the header reads as
      // MPEG-1's, and tells no more than its size before the start code after it shows that
      // no extension comes to change the rest.
      {"bff_wide.m2v", Codec::mpeg2video, 4 + 4, {.width = 720, .height = 576}},
      // The end of the VUI cut: its aspect ratio and frame rate, and the field order after
      // them, need the SPS whole.
      {"tff.h264",
       Codec::h264,
       -2,
       {.width = 176, .height = 144, .profile = "High", .level = 21, .bits_per_raw_sample = 8}},
      {"wide.hevc", Codec::hevc, -2, {.width = 176, .height = 144, .profile = "Main", .level = 60}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes bytes = read_fixture(c.file);
    const std::size_t end = first_header_end(bytes, c.codec) + c.cut_from_end;
    const std::span<const std::uint8_t> cut(bytes.data(), end);
    EXPECT_FALSE(es::video_facts(c.codec, cut));
    if (c.codec == Codec::mpeg2video) {
      EXPECT_FALSE(es::video_facts(Codec::mpeg1video, cut));
    }
    expect_video_facts(es::recognise(0xE0, -1, cut).facts, c.from_the_cut);
    // The same bytes with the rest of the header and the start code after it tell it all.
    EXPECT_TRUE(es::video_facts(c.codec, std::span<const std::uint8_t>(bytes.data(), end + 16)));
  }
}

}  // namespace
