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

}  // namespace
