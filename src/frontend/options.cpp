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

std::vector<std::string> parse_options(std::vector<std::string> args, RunSettings& settings,
                                       Console& err) {
  if (args.empty()) return args;
  std::size_t first = 1;
  while (first < args.size() && !args[first].empty() && args[first][0] == '-') {
    const std::string& group = args[first];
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
  args.erase(args.begin() + 1, args.begin() + static_cast<std::ptrdiff_t>(first));
  return args;
}

void print_usage(Console& out) {
  out.printf(banner_format, version_text, credit_text);
  out.write(usage_text);
}
