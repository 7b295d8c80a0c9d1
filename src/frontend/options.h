#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/console.h"
#include "common/run_settings.h"

// Program name, version and date, as the banner shows them.
inline constexpr const char* version_text = "KAVOTRIN V0.1, 93/10/28";
// The banner's one-line credit after the title.
inline constexpr const char* credit_text =
    "(splits an MPEG-1 system stream into its video and audio)";
// Written when the argument count is wrong: an empty line, then title and credit.
inline constexpr const char* banner_format = "\n%s, MPEG File Splitter %s\n";
inline constexpr const char* usage_text =
    "Usage:   KAVOTRIN {options} systemin.mpg videoout.mpg audioout.mp2\n"
    "Options: -vn verbose, level n\n"
    "         -q  quiet\n";

// Consumes the leading option groups of `args` (args[0] is the program name) into `settings`
// and returns what is left: the program name and the file names. An entry that starts with
// '-' is an option group as long as anything follows the program name; parsing stops at the
// first entry that does not, so later entries are file names whatever they look like.
// In a group, 'q' sets quiet and 'v' takes a level (see read_level), in either case; every
// other byte gets "undefined option -%c ignored\n" on `err`, as typed, and is skipped.
std::vector<std::string> parse_options(std::vector<std::string> args, RunSettings& settings,
                                       Console& err);

// Reads the level after a 'v': `text` is the rest of the group. Converts as "%d" does
// (leading white space, optional sign, digits); with no number the level is 0. Out-of-range
// numbers saturate to INT_MAX or INT_MIN. Sets `*consumed` to the number of decimal digits
// that directly follow the letter: a sign or white space in front of them is not consumed.
int read_level(std::string_view text, std::size_t* consumed);

// Writes the banner and the usage text.
void print_usage(Console& out);
