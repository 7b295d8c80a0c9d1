// The time line of a stream told its stamps: which steps are jumps, of what cause, at which
// byte, and what the stretches add up to.
#include "route/time_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pes/clock_field.h"

namespace {

using events::TimeBreak;

struct Stamp {
  std::uint64_t pts;
  std::optional<std::uint64_t> dts = std::nullopt;
  double advance = 0;
  TimeBreak told = TimeBreak::kNone;
};

// The jumps as "offset:before>after:cause" lines, offsets counting stamps from 0.
std::string jumps_of(const std::vector<Stamp>& stamps, bool reordered, double frame = 0,
                     double* duration = nullptr) {
  route::TimeLine line(reordered);
  for (std::size_t i = 0; i < stamps.size(); ++i) {
    const Stamp& s = stamps[i];
    const std::int64_t at = line.stamp(i, s.pts, s.dts, s.advance, s.told);
    line.reach(static_cast<double>(at) + frame);
  }
  std::string text;
  for (const route::Jump& j : line.jumps()) {
    text += std::to_string(j.offset) + ":" + std::to_string(j.before) + ">" +
            std::to_string(j.after) + ":" + route::jump_cause_name(j.cause) + " ";
  }
  if (duration != nullptr) *duration = line.duration();
  return text;
}

constexpr std::uint64_t kWrap = std::uint64_t{1} << 33;

TEST(TimeLine, JumpsAndTheirCauses) {
  struct Case {
    const char* name;
    std::vector<Stamp> stamps;
    bool reordered;
    const char* jumps;
  };
  const Case cases[] = {
      {"steady", {{1000}, {4600}, {8200}, {11800}}, false, ""},
      {"back", {{400000}, {403600}, {40000}, {43600}}, false, "2:403600>40000:back "},
      {"a little back is back when the order is kept", {{10000}, {9000}}, false,
       "1:10000>9000:back "},
      {"reordered pictures are no jump", {{10000}, {3000}, {6600}, {20000}}, true, ""},
      {"but a reordered stream going back a lot is", {{900000}, {3000}}, true,
       "1:900000>3000:back "},
      {"a DTS keeps its order", {{10000, 9000}, {8000, 8000}}, true, "1:10000>8000:back "},
      {"a PTS without its DTS before a DTS may be a reordered picture's",
       {{14400}, {7200, 3600}, {10800, 7200}}, true, ""},
      {"gap of more than a second", {{0}, {3600}, {3600 + 90001}}, false, "2:3600>93601:gap "},
      {"a second is no gap", {{0}, {90000}}, false, ""},
      {"what the frames account for is expected", {{0}, {300000, std::nullopt, 280000}}, false,
       ""},
      {"late beyond what they account for", {{0}, {300000, std::nullopt, 100000}}, false,
       "1:0>300000:gap "},
      {"the wrap is no jump", {{kWrap - 3600}, {0}, {3600}}, false, ""},
      {"back across the wrap", {{1000}, {kWrap - 900000}}, false, "1:1000>8589034592:back "},
      {"discontinuity", {{0}, {500000, std::nullopt, 0, TimeBreak::kDiscontinuity}}, false,
       "1:0>500000:discontinuity "},
      {"a discontinuity told with no jump is none",
       {{0}, {3600, std::nullopt, 0, TimeBreak::kDiscontinuity}}, false, ""},
      {"join", {{500000}, {9000, std::nullopt, 0, TimeBreak::kJoin}}, false,
       "1:500000>9000:join "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(jumps_of(c.stamps, c.reordered), c.jumps) << c.name;
  }
}

TEST(TimeLine, DurationIsTheSumOfTheStretches) {
  // 25 fps, two recordings of 10 and 4 frames, the second starting earlier than the first.
  std::vector<Stamp> stamps;
  for (int i = 0; i < 10; ++i) stamps.push_back({static_cast<std::uint64_t>(90000 + 3600 * i)});
  for (int i = 0; i < 4; ++i) stamps.push_back({static_cast<std::uint64_t>(3600 * i)});
  double duration = 0;
  EXPECT_EQ(jumps_of(stamps, false, 3600, &duration), "10:122400>0:back ");
  EXPECT_DOUBLE_EQ(duration, 14 * 3600.0);

  // Reordered pictures: the stretch runs from the lowest stamp to the highest and a frame.
  EXPECT_EQ(jumps_of({{7200, 3600}, {3600}, {14400, 7200}, {10800}}, true, 3600, &duration), "");
  EXPECT_DOUBLE_EQ(duration, 4 * 3600.0);

  // Across the wrap.
  EXPECT_EQ(jumps_of({{kWrap - 3600}, {0}, {3600}}, false, 3600, &duration), "");
  EXPECT_DOUBLE_EQ(duration, 3 * 3600.0);
}

// A sparse stream's pauses are no gaps; going back still is a jump.
TEST(TimeLine, SparseStreamsPauseWithoutGaps) {
  route::TimeLine line(false, true);
  for (const std::uint64_t pts : {90000u, 900000u, 9000000u, 90000u}) {
    line.stamp(pts, pts, std::nullopt, 0, TimeBreak::kNone);
  }
  ASSERT_EQ(line.jumps().size(), 1u);
  EXPECT_EQ(line.jumps()[0].cause, route::JumpCause::kBack);
}

// Stamps of another stream placed on a video's time line played end to end: a frame is 3600
// ticks, the video's stamps are at offsets 1000, 1001, ... and say where each stretch lies.
TEST(TimeLine, PlacesStampsBesideItsStretches) {
  route::TimeLine line(true);
  std::uint64_t offset = 1000;
  const auto frames = [&](std::uint64_t first, int count) {
    for (int i = 0; i < count; ++i) {
      const std::int64_t at = line.stamp(offset++, (first + 3600 * static_cast<std::uint64_t>(i)) % kWrap,
                                         std::nullopt, 0, TimeBreak::kNone);
      line.reach(static_cast<double>(at) + 3600);
    }
  };
  // Recording 1: 100 frames (4 s) across the wrap. Recording 2: 50 frames (2 s) from 2000000,
  // a gap on; recording 3: 50 frames from 5000000.
  frames(kWrap - 180000, 100);
  const std::uint64_t second = offset;
  frames(2000000, 50);
  const std::uint64_t third = offset;
  frames(5000000, 50);
  ASSERT_EQ(line.stretches().size(), 3u);
  struct Case {
    const char* name;
    std::uint64_t offset;
    std::uint64_t pts;
    std::uint64_t zero;
    std::int64_t expected;
  };
  const std::uint64_t zero = kWrap - 180000;
  const Case cases[] = {
      {"FirstStretch", 1010, kWrap - 90000, zero, 90000},
      {"AcrossTheWrap", 1080, 108000, zero, 288000},
      {"BeforeTheZero", 1000, kWrap - 189000, zero, -9000},
      // The zero need not be the lowest stamp (a reordered picture shown before it).
      {"ZeroAboveTheLowest", 1010, kWrap - 90000, zero + 3600, 86400},
      {"SecondStretch", second + 5, 2045000, zero, 360000 + 45000},
      // Met just before the first stamp of its stretch (muxed ahead of the video), or just
      // after the last stamp of the one before.
      {"AheadOfItsStretch", second - 1, 2003600, zero, 360000 + 3600},
      {"BehindItsStretch", second + 2, 176400, zero, 360000 - 3600},
      {"ThirdStretch", third + 10, 5036000, zero, 360000 + 180000 + 36000},
      // A stamp far from every stretch: beside the one under way.
      {"FarFromAll", second + 5, 9000000, zero, 360000 + 7000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(line.place(c.offset, c.pts, c.zero), c.expected);
  }
}

}  // namespace
