#include "frontend/options.h"

#include <climits>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// White space as the C locale's isspace() sees it.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

int read_level(std::string_view text, std::size_t* consumed) {
  *consumed = 0;
  while (*consumed < text.size() && is_digit(text[*consumed])) ++*consumed;

  std::size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size() || !is_digit(text[i])) {
    *consumed = 0;
    return 0;
  }
  // Accumulate as a negative number so that INT_MIN fits; saturate on overflow.
  long long value = 0;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    value = value * 10 - (text[i] - '0');
    if (value < static_cast<long long>(INT_MIN)) value = static_cast<long long>(INT_MIN) - 1;
  }
  if (negative) return value < INT_MIN ? INT_MIN : static_cast<int>(value);
  return -value > INT_MAX ? INT_MAX : static_cast<int>(-value);
}

namespace {

// Reads one long option ("--" already seen in `text`); the first problem goes to `error`.
void read_long_option(std::string_view text, LongOptions& o, std::string& error, Console& err) {
  const std::size_t equals = text.find('=');
  const std::string name(text.substr(2, equals == std::string_view::npos ? std::string_view::npos
                                                                         : equals - 2));
  const std::optional<std::string> value =
      equals == std::string_view::npos ? std::nullopt
                                       : std::optional<std::string>(text.substr(equals + 1));
  auto fail = [&](const std::string& message) {
    if (error.empty()) error = message + "\n";
  };
  if (name == "help" || name == "version") {
    if (value) {
      fail("Option --" + name + " takes no value");
    } else {
      (name == "help" ? o.help : o.version) = true;
    }
  } else if (name == "video" || name == "audio") {
    if (!value || value->empty()) {
      fail("Option --" + name + " needs a stream ID: --" + name + "=ID");
    } else if (parse_stream_key(*value) || parse_pid(*value)) {
      // Which it is depends on the input: a stream ID, or a transport stream's PID.
      (name == "video" ? o.video : o.audio) = parse_stream_key(*value);
      (name == "video" ? o.video_text : o.audio_text) = *value;
    } else {
      fail("Option --" + name + ": " + *value +
           " is not a stream ID (hexadecimal 00 to ff, with or without 0x) or a PID (0 to 1fff)");
    }
  } else if (name == "all") {
    if (!value || value->empty()) {
      fail("Option --all needs a file name prefix: --all=PREFIX");
    } else {
      o.all_prefix = *value;
    }
  } else if (name == "list") {
    if (!value) {
      o.list = LongOptions::List::kText;
    } else if (*value == "json") {
      o.list = LongOptions::List::kJson;
    } else {
      fail("Option --list: unknown format " + *value + " (--list or --list=json)");
    }
  } else {
    err.write("undefined option --" + name + " ignored\n");
  }
}

// The combination of options and file names; returns the message when they do not fit.
std::string check_combination(const LongOptions& o, std::size_t files) {
  const std::string given = "; " + std::to_string(files) + " given\n";
  const bool reads_all = o.all_prefix || o.list != LongOptions::List::kNone;
  if (reads_all) {
    const char* mode = o.all_prefix ? "--all" : "--list";
    if (!o.video_text.empty() || !o.audio_text.empty()) {
      return std::string("Options ") + (!o.video_text.empty() ? "--video" : "--audio") + " and " + mode +
             " do not combine: --video and --audio choose the streams of the three-name call\n";
    }
    if (files != 1) return std::string("Option ") + mode + " takes one file name, the input" + given;
    return {};
  }
  if (!o.video_text.empty() || !o.audio_text.empty()) {
    if (files != 3) {
      return std::string("Option ") + (!o.video_text.empty() ? "--video" : "--audio") +
             " takes three file names (input, video output, audio output)" + given;
    }
    const StreamKey video = o.video.value_or(StreamKey{0xE0, -1});
    const StreamKey audio = o.audio.value_or(StreamKey{0xC0, -1});
    if (video == audio) {
      return "Options --video and --audio name the same stream, " + stream_key_name(video) + "\n";
    }
    const std::optional<int> video_pid = parse_pid(o.video_text);
    if (video_pid && video_pid == parse_pid(o.audio_text)) {
      return "Options --video and --audio name the same stream, " + o.video_text + "\n";
    }
    const bool overlap = (video.stream_id == kPrivateStream1Id && video.substream < 0 &&
                          audio.substream >= 0) ||
                         (audio.stream_id == kPrivateStream1Id && audio.substream < 0 &&
                          video.substream >= 0);
    if (overlap) {
      return "Options --video and --audio overlap: bd is all of private stream 1, " +
             stream_key_name(video.substream >= 0 ? video : audio) + " one of its substreams\n";
    }
  }
  return {};
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args, Console& err) {
  CommandLine c;
  if (args.empty()) return c;
  std::size_t first = 1;
  while (first < args.size() && !args[first].empty() && args[first][0] == '-') {
    const std::string& group = args[first];
    if (group.size() > 2 && group[1] == '-') {
      read_long_option(group, c.options, c.error, err);
      ++first;
      continue;
    }
    RunSettings& settings = c.settings;
    for (std::size_t i = 1; i < group.size(); ++i) {
      const char c = group[i];
      switch (ascii_upper(c)) {
        case 'Q':
          settings.quiet = true;
          break;
        case 'V': {
          std::size_t consumed = 0;
          settings.verbose_level = read_level(std::string_view(group).substr(i + 1), &consumed);
          i += consumed;
          break;
        }
        default:
          err.printf("undefined option -%c ignored\n", c);
          break;
      }
    }
    ++first;
  }
  c.files.assign(args.begin() + static_cast<std::ptrdiff_t>(first), args.end());
  if (c.options.help || c.options.version) {
    c.error.clear();
  } else if (c.error.empty()) {
    c.error = check_combination(c.options, c.files.size());
  }
  return c;
}

std::vector<std::string> parse_options(std::vector<std::string> args, RunSettings& settings,
                                       Console& err) {
  if (args.empty()) return args;
  CommandLine c = parse_command_line(args, err);
  settings = c.settings;
  std::vector<std::string> rest = {args[0]};
  rest.insert(rest.end(), c.files.begin(), c.files.end());
  return rest;
}

void print_usage(Console& out) {
  out.printf(banner_format, version_text, credit_text);
  out.write(usage_text);
}
