// libFuzzer target: the option parser on argument lists. The fuzzer's bytes, split at NUL
// bytes, are the arguments after the program name. Checks that what is left is the program
// name and a tail of the list, that every warning names one byte of an option group, and that
// read_level consumes only the digits right after the letter.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "check.h"
#include "frontend/options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args = {"kavotrin"};
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  args.push_back(current);

  RunSettings settings;
  std::string warnings;
  Console err(&warnings);
  const std::vector<std::string> rest = parse_options(args, settings, err);
  check(!rest.empty() && rest[0] == "kavotrin", "program name kept");
  check(rest.size() <= args.size(), "nothing added");
  const std::size_t dropped = args.size() - rest.size();
  for (std::size_t i = 1; i < rest.size(); ++i)
    check(rest[i] == args[i + dropped], "a tail is left");
  std::size_t option_bytes = 0;
  bool taken = false;  // args[i - 1] was itself a value
  for (std::size_t i = 1; i <= dropped; ++i) {
    // An option group, or the value a long option without "=" took from the next argument.
    const std::string& before = args[i - 1];
    const bool value = i > 1 && !taken &&
                       (before == "--video" || before == "--audio" || before == "--all" ||
                        before == "--streams" || before == "--program" || before == "--title" ||
                        before == "--angle");
    taken = value;
    check(value || (!args[i].empty() && args[i][0] == '-'), "only option groups removed");
    if (!value) option_bytes += args[i].size() - 1;
  }
  // (After --all or --list a lone "-" is the input, standard input.)
  if (rest.size() > 1) {
    check(rest[1].empty() || rest[1][0] != '-' || rest[1] == "-", "stopped at a non-option");
  }
  std::size_t count = 0;
  const std::string prefix = "undefined option -";
  for (std::size_t at = warnings.find(prefix); at != std::string::npos;
       at = warnings.find(prefix, at + 1)) {
    ++count;
  }
  check(count <= option_bytes, "at most one warning per option byte");

  for (const std::string& text : args) {
    std::size_t consumed = 0;
    read_level(text, &consumed);
    check(consumed <= text.size(), "consumed within the text");
    for (std::size_t i = 0; i < consumed; ++i)
      check(text[i] >= '0' && text[i] <= '9', "digits only");
  }
  return 0;
}
