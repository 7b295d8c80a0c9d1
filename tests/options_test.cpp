#include "frontend/options.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

// The warnings for each byte of `bytes`, in order.
std::string warn(const std::string& bytes) {
  std::string text;
  for (char c : bytes) text += std::string("undefined option -") + c + " ignored\n";
  return text;
}

struct OptionCase {
  std::vector<std::string> args;  // after the program name
  int verbose_level;
  bool quiet;
  std::vector<std::string> rest;  // left after the program name
  std::string warnings;
};

const OptionCase kOptionCases[] = {
    {{"-qv2", "in", "v", "a"}, 2, true, {"in", "v", "a"}, ""},
    {{"-Q", "-V1", "in", "v", "a"}, 1, true, {"in", "v", "a"}, ""},
    {{"-v", "in", "v", "a"}, 0, false, {"in", "v", "a"}, ""},
    {{"-v2", "-v", "in", "v", "a"}, 0, false, {"in", "v", "a"}, ""},
    {{"-v12q", "in", "v", "a"}, 12, true, {"in", "v", "a"}, ""},
    {{"-v-3", "in"},
     -3,
     false,
     {"in"},
     "undefined option -- ignored\nundefined option -3 ignored\n"},
    {{"-v+5"}, 5, false, {}, warn("+5")},
    {{"-v 7"}, 7, false, {}, warn(" 7")},
    // Every white space byte of the C locale is skipped in front of the number, and then met
    // by the walk as an option byte.
    {{"-v\t7"}, 7, false, {}, warn("\t7")},
    {{"-v\n7"}, 7, false, {}, warn("\n7")},
    {{"-v\v7"}, 7, false, {}, warn("\v7")},
    {{"-v\f7"}, 7, false, {}, warn("\f7")},
    {{"-v\r7"}, 7, false, {}, warn("\r7")},
    {{"-v \t\n-8"}, -8, false, {}, warn(" \t\n-8")},
    {{"-x", "in", "v", "a"}, 0, false, {"in", "v", "a"}, "undefined option -x ignored\n"},
    {{"-xQy"}, 0, true, {}, warn("xy")},
    {{"-", "in", "v", "a"}, 0, false, {"in", "v", "a"}, ""},
    {{"in", "-q", "v", "a"}, 0, false, {"in", "-q", "v", "a"}, ""},
    {{"-v3", "-v1"}, 1, false, {}, ""},
    {{"-v99999999999", "-q"}, INT_MAX, true, {}, ""},
    {{"-v-99999999999"}, INT_MIN, false, {}, warn("-99999999999")},
    {{"-v2147483647"}, INT_MAX, false, {}, ""},
    // Past what a 64-bit accumulator holds, the level still saturates.
    {{"-v123456789012345678901234567890"}, INT_MAX, false, {}, ""},
    {{"-v-123456789012345678901234567890"},
     INT_MIN,
     false,
     {},
     warn("-123456789012345678901234567890")},
    // Bytes of a multi-byte character each get their own warning, as typed.
    {{"-\xC3\xA9"}, 0, false, {}, warn("\xC3\xA9")},
    {{}, 0, false, {}, ""},
};

TEST(ParseOptions, TableOfArgumentLists) {
  for (const OptionCase& c : kOptionCases) {
    std::vector<std::string> args = {"kavotrin"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(testing::PrintToString(c.args));
    RunSettings settings;
    std::string warnings;
    Console err(&warnings);
    const std::vector<std::string> rest = parse_options(args, settings, err);
    std::vector<std::string> expected_rest = {"kavotrin"};
    expected_rest.insert(expected_rest.end(), c.rest.begin(), c.rest.end());
    EXPECT_EQ(settings.verbose_level, c.verbose_level);
    EXPECT_EQ(settings.quiet, c.quiet);
    EXPECT_EQ(rest, expected_rest);
    EXPECT_EQ(warnings, c.warnings);
  }
}

TEST(ReadLevel, ConsumesOnlyTheDigitsRightAfterTheLetter) {
  struct Case {
    const char* text;
    int level;
    std::size_t consumed;
  };
  const Case cases[] = {
      {"", 0, 0},
      {"2", 2, 1},
      {"12q", 12, 2},
      {"-3", -3, 0},
      {" \t4x", 4, 0},
      {"+", 0, 0},
      {"-", 0, 0},
      {"q", 0, 0},
      {"007", 7, 3},
      {"-2147483648", INT_MIN, 0},
      {"2147483648", INT_MAX, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::size_t consumed = 99;
    EXPECT_EQ(read_level(c.text, &consumed), c.level);
    EXPECT_EQ(consumed, c.consumed);
  }
}

TEST(Usage, BannerThenThreeUsageLines) {
  std::string text;
  Console out(&text);
  print_usage(out);
  EXPECT_EQ(text, std::string("\nKAVOTRIN V0.1, 93/10/28, MPEG File Splitter ") + credit_text +
                      "\nUsage:   KAVOTRIN {options} systemin.mpg videoout.mpg audioout.mp2\n"
                      "Options: -vn verbose, level n\n"
                      "         -q  quiet\n");
}

}  // namespace

namespace {

// The banner's version and the one CMake gives the package and the manual page are one.
TEST(Version, BannerNamesTheProjectVersion) {
  EXPECT_NE(std::string(version_text).find(std::string(" V") + KAVOTRIN_VERSION + ","),
            std::string::npos)
      << version_text << " vs project version " << KAVOTRIN_VERSION;
}

}  // namespace
