/*
 * Turns the argument vector into a CommandLine: short option groups become settings, long options
 * become LongOptions, and what follows them becomes the file names. parse_command_line walks the
 * arguments once, handing long options to read_long_option and reading levels through read_level.
 * Problems in long options don't stop the walk: the first message is kept in the error field, and
 * the check of how options and file names combine runs only when there is none. Undefined short
 * options are reported on the error console at once and don't end the run. The print functions at
 * the end write the fixed banner, usage and help texts.
 */
#include "frontend/options.h"

#include <algorithm>
#include <climits>

namespace {

// Plain comparisons are defined for a negative char too, which the C library's isdigit() is not,
// so bytes from 0x80 up in an argument are harmless here.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// White space as the C locale's isspace() sees it.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

int read_level(std::string_view text, std::size_t* consumed) {
  *consumed = 0;
  while (*consumed < text.size() && is_digit(text[*consumed])) ++*consumed;

  // The value is read by a second scan from the start, apart from the digit count above. For "12q"
  // both agree: level 12, two consumed. For "-5q" the level is -5 but nothing is consumed, so the
  // caller goes on at the sign and meets '-' and '5' as options of their own.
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
    // Clamping to one below INT_MIN on each digit keeps the next multiplication by ten well inside
    // long long however many digits follow, and still leaves the value recognisable as out of
    // range below.
    if (value < static_cast<long long>(INT_MIN)) value = static_cast<long long>(INT_MIN) - 1;
  }
  if (negative) return value < INT_MIN ? INT_MIN : static_cast<int>(value);
  // INT_MIN itself, from the digits 2147483648 without a minus, negates to one above INT_MAX and
  // so saturates as well; the comparison is done in long long, before the cast.
  return -value > INT_MAX ? INT_MAX : static_cast<int>(-value);
}

namespace {

// The candidates for the "did you mean" hint. The order matters: at equal edit distance
// nearest_name keeps the earlier entry. A new option belongs here, in needs_value if it takes a
// separate argument, and in the chain of read_long_option.
constexpr const char* kLongNames[] = {"help",    "version", "video", "audio", "all",
                                      "list",    "streams", "program", "title", "angle"};

// "list" is left out because its value is optional: in "--list json" the second word stays a file
// name, and the format has to be given as "--list=json".
bool needs_value(const std::string& name) {
  return name == "video" || name == "audio" || name == "all" || name == "streams" ||
         name == "program" || name == "title" || name == "angle";
}

// Edits (insertions, deletions, substitutions, swaps of neighbours) from `a` to `b`.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // d[i][j] is the distance between the first i characters of `a` and the first j of `b`. The
  // extra row and column stand for the empty prefix, which is reached by deletions or insertions
  // alone.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                          d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // Two neighbours swapped count as one edit: "lsit" is 1 away from "list", where
      // substitutions alone would make it 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The known name nearest to `name`: the only one it begins, or the first within one edit
// (two for a name of six letters or more); empty when none is.
std::string nearest_name(const std::string& name) {
  std::string best;
  int beginning = 0;
  for (const char* known : kLongNames) {
    // A name longer than the known one cannot match, since substr() stops at the known name's end.
    // "vid" begins only "video" and is settled here; "v" begins both "version" and "video", so it
    // falls through to the distances.
    if (!name.empty() && std::string_view(known).substr(0, name.size()) == name) {
      best = known;
      ++beginning;
    }
  }
  if (beginning == 1) return best;
  // The last match of an ambiguous beginning must not survive as the answer when no name is close
  // enough.
  best.clear();
  // One slip in a short name, two in a longer one: "--fast" is no "--list".
  std::size_t best_distance = name.size() >= 6 ? 3 : 2;
  for (const char* known : kLongNames) {
    const std::size_t distance = edit_distance(name, known);
    // The limit is exclusive, so a start of 2 admits one edit and 3 admits two. It shrinks with
    // each hit, leaving the nearest name, and the first of equals.
    if (distance < best_distance) {
      best_distance = distance;
      best = known;
    }
  }
  return best;
}

// Splits "80,0xc1,,a0" at its commas; empty pieces are kept, for the caller to refuse.
std::vector<std::string> split_list(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = text.find(',', from);
    pieces.push_back(text.substr(from, comma == std::string::npos ? std::string::npos
                                                                  : comma - from));
    if (comma == std::string::npos) return pieces;
    // After a trailing comma this equals the text's length, which find() and substr() both accept;
    // the next round then adds an empty piece and returns.
    from = comma + 1;
  }
}

// A program number: decimal, 1 to 65535.
std::optional<int> parse_program_number(const std::string& text) {
  // Five characters bound the value at 99999, so the sum below cannot overflow an int. Leading
  // zeros count towards the limit: "00001" is 1, but "000001" is refused.
  if (text.empty() || text.size() > 5) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 0xFFFF) return std::nullopt;
  return value;
}

const char* kIdForms = "(hexadecimal 00 to ff, with or without 0x) or a PID (0 to 1fff)";

// Reads one long option ("--" already seen in `text`; `next` is the argument after it, or
// nullptr). Returns true when it took `next` as its value. The first problem goes to `error`.
bool read_long_option(std::string_view text, const std::string* next, LongOptions& o,
                      std::string& error) {
  // The first '=' splits, so a value may contain more of them: "--all=a=b" gives the prefix "a=b".
  const std::size_t equals = text.find('=');
  const std::string name(text.substr(2, equals == std::string_view::npos ? std::string_view::npos
                                                                         : equals - 2));
  std::optional<std::string> value =
      equals == std::string_view::npos ? std::nullopt
                                       : std::optional<std::string>(text.substr(equals + 1));
  bool took_next = false;
  // The next argument is taken whatever it looks like, so "--video -q" reads "-q" as the ID and
  // refuses it. An explicit empty value, as in "--video=", counts as given and takes nothing.
  if (!value && next != nullptr && needs_value(name)) {
    value = *next;
    took_next = true;
  }
  auto fail = [&](const std::string& message) {
    // Later problems are dropped, so the user sees the first one on the command line.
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
      fail("Option --" + name + ": " + *value + " is not a stream ID " + kIdForms);
    }
  } else if (name == "streams") {
    if (!value || value->empty()) {
      fail("Option --streams needs stream IDs: --streams=ID[,ID...]");
    } else {
      // A repeated --streams replaces the earlier list instead of adding to it, as a repeat of the
      // other options replaces their value.
      o.streams.clear();
      for (const std::string& id : split_list(*value)) {
        if (!parse_stream_key(id) && !parse_pid(id)) {
          fail("Option --streams: " + (id.empty() ? std::string("an empty ID") : id) +
               " is not a stream ID " + kIdForms);
        }
        o.streams.push_back(id);
      }
    }
  } else if (name == "program") {
    if (!value || value->empty()) {
      fail("Option --program needs a program number: --program=N");
    } else if (const std::optional<int> number = parse_program_number(*value)) {
      o.program = number;
    } else {
      fail("Option --program: " + *value + " is not a program number (1 to 65535)");
    }
  } else if (name == "title" || name == "angle") {
    const char* what = name == "title" ? "title" : "angle";
    // The program number parser serves here for its digit check; its upper bound is too wide, so
    // the test below narrows it. "--title=100" parses as 100 and is then refused for being over
    // 99.
    const std::optional<int> number = value ? parse_program_number(*value) : std::nullopt;
    if (!value || value->empty()) {
      fail("Option --" + name + " needs " + (name == "title" ? "a title" : "an angle") +
           " number: --" + name + "=N");
    } else if (!number || *number > (name == "title" ? 99 : 9)) {
      fail("Option --" + name + ": " + *value + " is not " + (name == "title" ? "a " : "an ") +
           what + " number (1 to " + (name == "title" ? "99" : "9") + ")");
    } else {
      (name == "title" ? o.title : o.angle) = number;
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
    // Only the message depends on the guess: a near miss or a unique beginning is still an error,
    // never accepted as an abbreviation.
    const std::string nearest = nearest_name(name);
    fail("unrecognized option '--" + name + "'" +
         (nearest.empty() ? "" : " (did you mean --" + nearest + "?)"));
  }
  return took_next;
}

// The combination of options and file names; returns the message when they do not fit.
std::string check_combination(const LongOptions& o, std::size_t files) {
  // Ends the messages about the number of files, newline included; the other messages carry their
  // own newline.
  const std::string given = "; " + std::to_string(files) + " given\n";
  const bool reads_all = o.all_prefix || o.list != LongOptions::List::kNone;
  if (!o.streams.empty() && !o.all_prefix) {
    return "Option --streams goes with --all: it chooses the streams --all writes\n";
  }
  if (o.angle && !o.title) {
    return "Option --angle goes with --title: it chooses the angle of a DVD title\n";
  }
  if (reads_all) {
    const char* mode = o.all_prefix ? "--all" : "--list";
    if (!o.video_text.empty() || !o.audio_text.empty()) {
      return std::string("Options ") + (!o.video_text.empty() ? "--video" : "--audio") + " and " + mode +
             " do not combine: --video and --audio choose the streams of the three-name call\n";
    }
    if (o.program && !o.all_prefix) {
      return "Option --program goes with --all or three file names\n";
    }
    if (files != 1) return std::string("Option ") + mode + " takes one file name, the input" + given;
    return {};
  }
  // --program reaches this point only without --all and --list, so here it belongs to the
  // three-name call. Without any of these three options the number of file names is not judged
  // here, also when --title is given.
  if (!o.video_text.empty() || !o.audio_text.empty() || o.program) {
    if (files != 3) {
      return std::string("Option ") +
             (!o.video_text.empty() ? "--video" : !o.audio_text.empty() ? "--audio" : "--program") +
             " takes three file names (input, video output, audio output)" + given;
    }
  }
  return {};
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args, Console& err) {
  CommandLine c;
  if (args.empty()) return c;
  std::size_t first = 1;
  // The empty() test guards the index: an empty argument ends the options and becomes the first
  // file name.
  while (first < args.size() && !args[first].empty() && args[first][0] == '-') {
    const std::string& group = args[first];
    if (group.size() > 2 && group[1] == '-') {
      const std::string* next = first + 1 < args.size() ? &args[first + 1] : nullptr;
      // Stepping by 2 cannot pass the end, because a value is taken only when `next` exists; the
      // files.assign() below relies on that.
      first += read_long_option(group, next, c.options, c.error) ? 2 : 1;
      continue;
    }
    // After --all or --list, "-" names standard input, as other tools have it.
    if (group == "-" && (c.options.all_prefix || c.options.list != LongOptions::List::kNone)) break;
    // Bound outside the loop, whose own `c`, the option character, hides the CommandLine.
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
          // Skips the level's digits; the loop's own step then moves on. In "-v12q" the 'v' is at
          // 1, two digits bring i to 3, and the next round reads 'q' at 4.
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
  // Help and version win over an error met before or after them, so it is cleared and the
  // combination is not checked.
  if (c.options.help || c.options.version) {
    c.error.clear();
  } else if (c.error.empty()) {
    c.error = check_combination(c.options, c.files.size());
  }
  return c;
}

// Errors and long options found on the way are discarded, and `settings` is overwritten as a
// whole, not merged. With no arguments at all it is left untouched.
std::vector<std::string> parse_options(std::vector<std::string> args, RunSettings& settings,
                                       Console& err) {
  if (args.empty()) return args;
  CommandLine c = parse_command_line(args, err);
  settings = c.settings;
  std::vector<std::string> rest = {args[0]};
  rest.insert(rest.end(), c.files.begin(), c.files.end());
  return rest;
}

// The two strings fill the two %s of banner_format in this order, so a change to the format has to
// be matched here and in print_help.
void print_usage(Console& out) {
  out.printf(banner_format, version_text, credit_text);
  out.write(usage_text);
}

// The help text brings its own usage lines, so usage_text is not written as well.
void print_help(Console& out) {
  out.printf(banner_format, version_text, help_credit_text);
  out.write(help_text);
}
