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

namespace {

// Long options: what each asks for, and the one-line refusals of values and combinations.
struct LongCase {
  std::vector<std::string> args;  // after the program name
  std::string error;              // empty: accepted
  std::string warnings = "";
  std::vector<std::string> files = {};
};

std::string key_text(const std::optional<StreamKey>& key) {
  return key ? stream_key_name(*key) + (key->substream >= 0 ? "/sub" : "") : "-";
}

TEST(ParseCommandLine, TableOfLongOptions) {
  const LongCase cases[] = {
      {{"--video=e1", "--audio=0x80", "in", "v", "a"}, "", "", {"in", "v", "a"}},
      {{"--audio=BD", "-q", "in", "v", "a"}, "", "", {"in", "v", "a"}},
      {{"--all=out", "in"}, "", "", {"in"}},
      {{"--all=out", "--list=json", "-v2", "in"}, "", "", {"in"}},
      {{"--list", "in"}, "", "", {"in"}},
      {{"--help"}, ""},
      {{"--version", "x", "y"}, ""},
      // --help wins over anything wrong around it.
      {{"--video=zz", "--help", "a"}, ""},
      // An unknown long option ends the run, with the known name it is nearest to.
      {{"--frobnicate=3", "-q", "in", "v", "a"}, "unrecognized option '--frobnicate'\n"},
      {{"--lsit", "in"}, "unrecognized option '--lsit' (did you mean --list?)\n"},
      {{"--vidoe=e0", "in", "v", "a"}, "unrecognized option '--vidoe' (did you mean --video?)\n"},
      {{"--stream=80", "--all=x", "in"},
       "unrecognized option '--stream' (did you mean --streams?)\n"},
      {{"--prog=1", "in", "v", "a"}, "unrecognized option '--prog' (did you mean --program?)\n"},
      {{"--v", "in", "v", "a"}, "unrecognized option '--v'\n"},  // version or video?
      // A value may come as the next argument.
      {{"--video", "e1", "--audio", "0x80", "in", "v", "a"}, "", "", {"in", "v", "a"}},
      {{"--all", "out", "--streams", "80,e0", "in"}, "", "", {"in"}},
      {{"--all", "out", "--program", "2", "in"}, "", "", {"in"}},
      // After --all or --list a lone "-" is standard input; before them an empty option group.
      {{"--list", "-"}, "", "", {"-"}},
      {{"--all=x", "-q", "-"}, "", "", {"-"}},
      {{"-", "in", "v", "a"}, "", "", {"in", "v", "a"}},
      // A lone "--" is an option group: two undefined letters.
      {{"--", "in", "v", "a"}, "", "undefined option -- ignored\n", {"in", "v", "a"}},
      // Options end at the first file name, long ones too.
      {{"in", "--all=x", "v"}, "", "", {"in", "--all=x", "v"}},
      {{"--video", "in", "v", "a"},
       "Option --video: in is not a stream ID (hexadecimal 00 to ff, with or without 0x) or a PID (0 to 1fff)\n"},
      {{"in", "v", "a", "--video"}, "", "", {"in", "v", "a", "--video"}},
      {{"--audio"}, "Option --audio needs a stream ID: --audio=ID\n"},
      {{"--video=", "in", "v", "a"}, "Option --video needs a stream ID: --video=ID\n"},
      {{"--video=xyz", "in", "v", "a"},
       "Option --video: xyz is not a stream ID (hexadecimal 00 to ff, with or without 0x) or a PID (0 to 1fff)\n"},
      {{"--audio=2000", "in", "v", "a"},
       "Option --audio: 2000 is not a stream ID (hexadecimal 00 to ff, with or without 0x) or a PID (0 to 1fff)\n"},
      // A PID, for a transport stream; a program stream refuses it once the input is open.
      {{"--audio=1ff", "in", "v", "a"}, "", "", {"in", "v", "a"}},
      // The largest PID, 1fff, is one; 2000 (above) is none.
      {{"--audio=1fff", "in", "v", "a"}, "", "", {"in", "v", "a"}},
      {{"--streams=0x1FFF", "--all=x", "in"}, "", "", {"in"}},
      // Whether two IDs name one stream depends on the input: judged once it is open.
      {{"--video=0x100", "--audio=100", "in", "v", "a"}, "", "", {"in", "v", "a"}},
      {{"--audio=0x", "in", "v", "a"},
       "Option --audio: 0x is not a stream ID (hexadecimal 00 to ff, with or without 0x) or a PID (0 to 1fff)\n"},
      {{"--all=", "in"}, "Option --all needs a file name prefix: --all=PREFIX\n"},
      {{"--all", "in"}, "Option --all takes one file name, the input; 0 given\n"},
      {{"--all"}, "Option --all needs a file name prefix: --all=PREFIX\n"},
      {{"--streams=80,,e0", "--all=x", "in"},
       "Option --streams: an empty ID is not a stream ID (hexadecimal 00 to ff, with or without 0x) or a PID (0 to 1fff)\n"},
      {{"--streams=80,xyz", "--all=x", "in"},
       "Option --streams: xyz is not a stream ID (hexadecimal 00 to ff, with or without 0x) or a PID (0 to 1fff)\n"},
      {{"--streams=80", "--list", "in"},
       "Option --streams goes with --all: it chooses the streams --all writes\n"},
      {{"--streams=80", "in", "v", "a"},
       "Option --streams goes with --all: it chooses the streams --all writes\n"},
      {{"--program=0", "--all=x", "in"}, "Option --program: 0 is not a program number (1 to 65535)\n"},
      {{"--program=65536", "--all=x", "in"},
       "Option --program: 65536 is not a program number (1 to 65535)\n"},
      {{"--program=1", "--list", "in"}, "Option --program goes with --all or three file names\n"},
      {{"--program=1", "in"},
       "Option --program takes three file names (input, video output, audio output); 1 given\n"},
      {{"--list=xml", "in"}, "Option --list: unknown format xml (--list or --list=json)\n"},
      {{"--help=1"}, "Option --help takes no value\n"},
      {{"--all=out"}, "Option --all takes one file name, the input; 0 given\n"},
      {{"--list", "in", "v", "a"}, "Option --list takes one file name, the input; 3 given\n"},
      {{"--video=c1", "in", "v"},
       "Option --video takes three file names (input, video output, audio output); 2 given\n"},
      {{"--audio=c1", "in"},
       "Option --audio takes three file names (input, video output, audio output); 1 given\n"},
      {{"--video=c0", "in", "v", "a"}, "", "", {"in", "v", "a"}},
      {{"--video=80", "--audio=bd", "in", "v", "a"}, "", "", {"in", "v", "a"}},
      {{"--all=x", "--video=e1", "in"},
       "Options --video and --all do not combine: --video and --audio choose the streams of "
       "the three-name call\n"},
      {{"--list", "--audio=80", "in"},
       "Options --audio and --list do not combine: --video and --audio choose the streams of "
       "the three-name call\n"},
      // The first problem is the one told.
      {{"--video=q", "--audio=r", "in", "v", "a"},
       "Option --video: q is not a stream ID (hexadecimal 00 to ff, with or without 0x) or a PID (0 to 1fff)\n"},
  };
  for (const LongCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> args = {"kavotrin"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string warnings;
    Console err(&warnings);
    const CommandLine line = parse_command_line(args, err);
    EXPECT_EQ(line.error, c.error);
    EXPECT_EQ(warnings, c.warnings);
    if (c.error.empty() && !c.files.empty()) {
      EXPECT_EQ(line.files, c.files);
    }
  }
}

// What the accepted ones set.
TEST(ParseCommandLine, LongOptionsSetTheirFields) {
  std::string warnings;
  Console err(&warnings);
  CommandLine c =
      parse_command_line({"k", "--video=0XE1", "--audio=a0", "-qv1", "in", "v", "a"}, err);
  EXPECT_EQ(key_text(c.options.video), "e1");
  EXPECT_EQ(key_text(c.options.audio), "a0/sub");
  EXPECT_TRUE(c.settings.quiet);
  EXPECT_EQ(c.settings.verbose_level, 1);
  c = parse_command_line({"k", "--audio=bd", "in", "v", "a"}, err);
  EXPECT_EQ(key_text(c.options.audio), "bd");
  EXPECT_EQ(key_text(c.options.video), "-");
  c = parse_command_line({"k", "--all=dir/movie", "--list=json", "in"}, err);
  EXPECT_EQ(c.options.all_prefix.value_or("-"), "dir/movie");
  EXPECT_EQ(c.options.list, LongOptions::List::kJson);
  c = parse_command_line({"k", "--list=json", "--list", "in"}, err);
  EXPECT_EQ(c.options.list, LongOptions::List::kText);  // the last one holds, as with -v
  c = parse_command_line({"k", "--all", "x", "--streams=80,0x1e1", "--program", "7", "in"}, err);
  EXPECT_EQ(c.options.streams, (std::vector<std::string>{"80", "0x1e1"}));
  EXPECT_EQ(c.options.program.value_or(0), 7);
  c = parse_command_line({"k", "--help"}, err);
  EXPECT_TRUE(c.options.help);
  EXPECT_EQ(warnings, "");
}

TEST(StreamKey, HexadecimalIdsOfStreamsAndSubstreams) {
  struct Case {
    const char* text;
    int stream_id;  // 0: refused
    int substream;
  };
  const Case cases[] = {
      {"e0", 0xE0, -1}, {"0xE0", 0xE0, -1}, {"0Xc1", 0xC1, -1}, {"bc", 0xBC, -1},
      {"ff", 0xFF, -1}, {"bd", 0xBD, -1},   {"bb", 0xBD, 0xBB}, {"80", 0xBD, 0x80},
      {"0", 0xBD, 0x00}, {"a", 0xBD, 0x0A}, {"0x0", 0xBD, 0},   {"", 0, 0},
      {"0x", 0, 0},     {"100", 0, 0},      {"g0", 0, 0},       {"-1", 0, 0},
      {" e0", 0, 0},    {"0x1ff", 0, 0},
      // Any substream of private stream 1 by "bd-" and its byte, 0xbc-0xff too.
      {"bd-c0", 0xBD, 0xC0}, {"BD-ff", 0xBD, 0xFF}, {"bd-0xbd", 0xBD, 0xBD}, {"bd-80", 0xBD, 0x80},
      {"bd-", 0, 0},         {"bd-100", 0, 0},      {"bd-c0x", 0, 0},        {"be-c0", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<StreamKey> key = parse_stream_key(c.text);
    if (c.stream_id == 0) {
      EXPECT_FALSE(key.has_value());
      continue;
    }
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->stream_id, c.stream_id);
    EXPECT_EQ(key->substream, c.substream);
  }
  EXPECT_EQ(stream_key_name({0xE0, -1}), "e0");
  EXPECT_EQ(stream_key_name({0xBD, 0x0A}), "0a");
  EXPECT_EQ(stream_key_name({0xBD, -1}), "bd");
  // A substream 0xbc-0xff does not take the name of stream_id c0 or of bd as carried, and
  // every name reads back as its key.
  EXPECT_EQ(stream_key_name({0xBD, 0xC0}), "bd-c0");
  EXPECT_EQ(stream_key_name({0xBD, 0xBD}), "bd-bd");
  EXPECT_EQ(stream_key_name({0xBD, 0xBB}), "bb");
  for (int substream = -1; substream <= 0xFF; ++substream) {
    const StreamKey key{0xBD, substream};
    EXPECT_EQ(parse_stream_key(stream_key_name(key)), key) << substream;
  }
  for (int stream_id = 0xBC; stream_id <= 0xFF; ++stream_id) {
    const StreamKey key{stream_id, -1};
    EXPECT_EQ(parse_stream_key(stream_key_name(key)), key) << stream_id;
  }
}

}  // namespace
