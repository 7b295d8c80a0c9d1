#include "common/progress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/input_file.h"

namespace {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;
constexpr std::uint64_t kGiB = 1024 * kMiB;

// A meter on a string and a clock the test sets, the run starting at time 0.
struct Fixture {
  explicit Fixture(std::optional<std::uint64_t> total)
      : err(&text), meter(err, total, [this] { return now; }) {}
  double now = 0;
  std::string text;
  Console err;
  ProgressMeter meter;
};

// A status line as drawn, and the last line.
std::string status(const std::string& body) { return "\r" + body + "\033[K"; }
std::string last_line(const std::string& body) { return status(body) + "\n"; }

TEST(ProgressMeter, DrawsNothingBeforeTheFirstInterval) {
  Fixture f(10 * kMiB);
  for (const double t : {0.0, 0.03125, 0.0625, 0.09375, 0.099}) {
    f.now = t;
    f.meter.update(kMiB);
    EXPECT_EQ(f.text, "") << "at " << t << " s";
  }
  f.now = ProgressMeter::kInterval;
  f.meter.update(kMiB);
  EXPECT_EQ(f.text, status("  1.0 MiB of 10.0 MiB  10%  10.0 MiB/s  1 s left"));
}

// However often update() is called, two lines are at least an interval apart, and a line is
// drawn at the first update() once it is due.
TEST(ProgressMeter, DrawsAtMostOneLinePerInterval) {
  struct Case {
    double step;    // seconds between two updates (exact in binary)
    int updates;
    int lines;      // drawn in all
  };
  const Case cases[] = {
      {1.0 / 4096, 8192, 19},  // 2 s of updates far more often than lines
      {1.0 / 64, 640, 91},     // 10 s, a line every 7 steps (0.109 s)
      {0.25, 40, 40},          // rarer than the interval: every update draws
  };
  for (const Case& c : cases) {
    Fixture f(std::nullopt);
    std::vector<double> drawn;
    for (int i = 1; i <= c.updates; ++i) {
      f.now = i * c.step;
      const std::size_t before = f.text.size();
      f.meter.update(static_cast<std::uint64_t>(i) * 4096);
      if (f.text.size() != before) drawn.push_back(f.now);
    }
    SCOPED_TRACE(c.step);
    EXPECT_EQ(static_cast<int>(drawn.size()), c.lines);
    double last = 0;
    for (const double t : drawn) {
      EXPECT_GE(t - last, ProgressMeter::kInterval);
      EXPECT_LT(t - last, ProgressMeter::kInterval + c.step) << "a due line was held back";
      last = t;
    }
  }
}

TEST(ProgressMeter, StatusLineShowsSizeRateAndWhatIsLeft) {
  struct Case {
    std::optional<std::uint64_t> total;
    std::uint64_t bytes;
    double at;  // seconds into the run
    const char* line;
  };
  const Case cases[] = {
      {2 * kGiB, 412 * kMiB, 1.0, "  412.0 MiB of 2.0 GiB  20%  412.0 MiB/s  4 s left"},
      // 1014 MiB at 10 MiB/s: 101.4 s, rounded up.
      {kGiB, 10 * kMiB, 1.0, "  10.0 MiB of 1.0 GiB  0%  10.0 MiB/s  1m42s left"},
      // 51199.5 s: 14 h 13 min 20 s.
      {100 * kGiB, kMiB, 0.5, "  1.0 MiB of 100.0 GiB  0%  2.0 MiB/s  14h13m left"},
      // Nothing read yet: no rate, so no time left.
      {1000, 0, 0.5, "  0 B of 1000 B  0%  0 B/s"},
      // All read, or a file that grew: 100% and nothing left.
      {3 * kMiB, 3 * kMiB, 2.0, "  3.0 MiB of 3.0 MiB  100%  1.5 MiB/s"},
      {kMiB, 2 * kMiB, 2.0, "  2.0 MiB of 1.0 MiB  100%  1.0 MiB/s"},
      // One byte short of the end: not yet 100%.
      {kGiB, kGiB - 1, 4.0, "  1.0 GiB of 1.0 GiB  99%  256.0 MiB/s  1 s left"},
      // An empty regular file.
      {0, 0, 0.25, "  0 B of 0 B  100%  0 B/s"},
      // A pipe: neither percentage nor time left.
      {std::nullopt, 3 * kMiB, 2.0, "  3.0 MiB  1.5 MiB/s"},
      {std::nullopt, 600, 0.5, "  600 B  1.2 KiB/s"},
  };
  for (const Case& c : cases) {
    Fixture f(c.total);
    f.now = c.at;
    f.meter.update(c.bytes);
    EXPECT_EQ(f.text, status(c.line));
  }
}

// A later line overwrites the earlier one in place: each starts with a carriage return and
// clears what a longer one left.
TEST(ProgressMeter, RedrawsTheLineInPlace) {
  Fixture f(std::nullopt);
  f.now = 0.5;
  f.meter.update(1023 * kMiB);
  f.now = 1.0;
  f.meter.update(1023 * kMiB + 1);
  EXPECT_EQ(f.text, status("  1023.0 MiB  2.0 GiB/s") + status("  1023.0 MiB  1023.0 MiB/s"));
}

TEST(ProgressMeter, LastLineSaysWhatWasReadAndEndsTheLine) {
  struct Case {
    std::uint64_t bytes;
    double at;
    const char* line;  // empty: nothing written
  };
  const Case cases[] = {
      {2 * kGiB, 4.0, "2.0 GiB read in 4.0 s, 512.0 MiB/s"},
      {2 * kGiB, 5.8, "2.0 GiB read in 5.8 s, 353.1 MiB/s"},
      {900 * kMiB, 90.0, "900.0 MiB read in 1m30s, 10.0 MiB/s"},
      {kGiB, 59.97, "1.0 GiB read in 1m00s, 17.1 MiB/s"},  // not "60.0 s"
      {10 * kGiB, 7384.0, "10.0 GiB read in 2h03m, 1.4 MiB/s"},
      {0, 0.5, "0 B read in 0.5 s, 0 B/s"},
      {kMiB, ProgressMeter::kInterval, "1.0 MiB read in 0.1 s, 10.0 MiB/s"},
      // A run shorter than the interval stays silent.
      {kMiB, 0.099, ""},
      {0, 0.0, ""},
  };
  for (const Case& c : cases) {
    Fixture f(100 * kGiB);
    f.now = c.at;
    f.meter.finish(c.bytes);
    EXPECT_EQ(f.text, *c.line ? last_line(c.line) : "") << c.line;
  }
}

TEST(ProgressMeter, NothingAfterTheLastLine) {
  Fixture f(std::nullopt);
  f.now = 1.0;
  f.meter.update(kMiB);
  f.now = 2.0;
  f.meter.finish(2 * kMiB);
  const std::string expected =
      status("  1.0 MiB  1.0 MiB/s") + last_line("2.0 MiB read in 2.0 s, 1.0 MiB/s");
  EXPECT_EQ(f.text, expected);
  f.now = 3.0;
  f.meter.update(3 * kMiB);
  f.meter.finish(3 * kMiB);
  f.meter.clear();
  EXPECT_EQ(f.text, expected);
}

TEST(ProgressMeter, ClearErasesAShownLineOnly) {
  Fixture f(std::nullopt);
  f.meter.clear();  // nothing shown yet
  EXPECT_EQ(f.text, "");
  f.now = 1.0;
  f.meter.update(kMiB);
  f.meter.clear();
  f.meter.clear();  // erased already
  const std::string line = status("  1.0 MiB  1.0 MiB/s");
  EXPECT_EQ(f.text, line + "\r\033[K");
  // The next due update draws again.
  f.now = 1.05;
  f.meter.update(kMiB);
  EXPECT_EQ(f.text, line + "\r\033[K");
  f.now = 2.0;
  f.meter.update(2 * kMiB);
  EXPECT_EQ(f.text, line + "\r\033[K" + status("  2.0 MiB  1.0 MiB/s"));
}

TEST(ProgressMeter, SizesInBinaryUnitsWithOneDecimal) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  const Case cases[] = {
      {0, "0 B"},
      {1, "1 B"},
      {1023, "1023 B"},
      {kKiB, "1.0 KiB"},
      {kKiB + 51, "1.0 KiB"},   // 1.0498
      {kKiB + 52, "1.1 KiB"},   // 1.0508
      {1023 * kKiB, "1023.0 KiB"},
      {kMiB - 52, "1023.9 KiB"},
      {kMiB - 51, "1.0 MiB"},   // would round to 1024.0 KiB
      {kMiB - 1, "1.0 MiB"},
      {kMiB, "1.0 MiB"},
      {kGiB - 1, "1.0 GiB"},
      {kGiB, "1.0 GiB"},
      {3 * kGiB / 2, "1.5 GiB"},
      {1024 * kGiB, "1.0 TiB"},
      {UINT64_MAX, "16.0 EiB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProgressMeter::size_text(c.bytes), c.text) << c.bytes;
  }
}

// The input tells the meter after each read that delivered bytes, and not at the end.
TEST(ProgressMeter, InputFileTellsTheMeterAfterEachRead) {
  std::vector<std::uint8_t> bytes(4500, 0x47);
  InputFile in = InputFile::from_memory(bytes, 1000);
  std::string text;
  Console err(&text);
  double now = 0;
  ProgressMeter meter(err, bytes.size(), [&] { return now += 1; });  // a second per look
  in.set_progress(&meter);
  std::uint8_t buffer[4096];
  std::size_t total = 0;
  while (const std::size_t got = in.read(buffer, sizeof buffer)) total += got;
  EXPECT_EQ(total, bytes.size());
  EXPECT_EQ(in.read(buffer, sizeof buffer), 0u);
  EXPECT_EQ(text, status("  1000 B of 4.4 KiB  22%  1000 B/s  4 s left") +
                      status("  2.0 KiB of 4.4 KiB  44%  1000 B/s  3 s left") +
                      status("  2.9 KiB of 4.4 KiB  66%  1000 B/s  2 s left") +
                      status("  3.9 KiB of 4.4 KiB  88%  1000 B/s  1 s left") +
                      status("  4.4 KiB of 4.4 KiB  100%  900 B/s"));
  // Without a meter, reads tell nobody.
  in = InputFile::from_memory(bytes, 1000);
  text.clear();
  in.read(buffer, sizeof buffer);
  EXPECT_EQ(in.bytes_read(), 1000u);
  EXPECT_EQ(text, "");
}

}  // namespace
