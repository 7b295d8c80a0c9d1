#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <optional>

#include "common/console.h"
#include "common/run_settings.h"
#include "events/stream_key.h"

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

// For --help, after the banner and usage_text: the long options, the IDs, what combines.
// --help's own credit: what the tool reads and writes today.
inline constexpr const char* help_credit_text =
    "(splits MPEG program, system and transport streams into their elementary streams)";
// For --help, after the banner: every form of the call, the options, the IDs, what combines.
inline constexpr const char* help_text =
    "Usage:   kavotrin {options} input videoout audioout\n"
    "         kavotrin {options} --all=PREFIX [--streams=ID,...] [--list[=json]] input\n"
    "         kavotrin {options} --list[=json] input\n"
    "Input:   an MPEG-1 system stream, an MPEG-2 program stream (.mpg, .vob) or an MPEG-2\n"
    "         transport stream (.ts, .m2ts); - or /dev/stdin for standard input; a DVD's\n"
    "         VIDEO_TS folder, the folder above it, or an ISO image\n"
    "Options: -vn verbose, level n (1: system headers and tables; 2: every packet)\n"
    "         -q  quiet: no progress\n"
    "         --video=ID   the stream for videoout (default: e0; in a transport stream\n"
    "                      the first video stream of the first program)\n"
    "         --audio=ID   the stream for audioout (default: c0; the first audio stream)\n"
    "         --all=PREFIX every stream to its own file PREFIX-ID.EXT (PREFIX a folder,\n"
    "                      or ending in /: DIR/NAME-ID.EXT, NAME the input's)\n"
    "         --streams=ID[,ID...]  with --all: only these streams\n"
    "         --program=N  a transport stream's program: --all writes its streams, the\n"
    "                      three-name call takes its first video and audio\n"
    "         --list[=json]  read the whole input and list its streams (a DVD: its titles)\n"
    "         --title=N    a DVD's title N, its cells in play order (--angle=A: angle A)\n"
    "         --help, --version\n"
    "         A long option's value may follow as the next argument: --video 80.\n"
    "IDs:     as --list shows them. Program streams: hexadecimal, with or without 0x:\n"
    "         bc-ff a stream_id (bd: private stream 1 as carried), 00-bb a substream of\n"
    "         private stream 1 (80 AC-3, 88 DTS, a0 LPCM, 20 subpicture). Transport\n"
    "         streams: a PID, 1 to 4 hexadecimal digits (0100).\n"
    "Combine: -v and -q with any other; --video and --audio only with three file\n"
    "         names; --all and --list with each other, with one file name.\n";

// What the long options ask for.
struct LongOptions {
  enum class List { kNone, kText, kJson };
  bool help = false;
  bool version = false;
  std::optional<StreamKey> video;  // --video=ID; the three-name call's default is e0
  std::optional<StreamKey> audio;  // --audio=ID; default c0
  // The IDs as given: a transport stream reads them as PIDs (see parse_pid).
  std::string video_text;
  std::string audio_text;
  std::optional<std::string> all_prefix;
  List list = List::kNone;
  // --streams=ID[,ID...]: the streams --all writes, as the listing names them (a transport
  // stream's PIDs, a program stream's IDs); empty: all of them.
  std::vector<std::string> streams;
  // --program=N: a transport stream's program, by its number: --all writes only its streams,
  // and the three-name call's defaults are its first video and audio streams.
  std::optional<int> program;
  // --title=N, --angle=A: a DVD's title to read (1 to 99), and its angle (1 to 9; default 1).
  std::optional<int> title;
  std::optional<int> angle;
};

// The whole command line: the short options' settings, the long options, the file names.
struct CommandLine {
  RunSettings settings;
  LongOptions options;
  std::vector<std::string> files;  // after the options
  // When not empty, the run ends with this one-line message and status 1 before any file is
  // opened: a long option's value is missing or malformed, or the options and the number of
  // file names do not fit together. Never set for --help and --version, which win.
  std::string error;
};

// Reads `args` (args[0] is the program name) as parse_options below does, with long options
// too: where an option group may stand, "--NAME" or "--NAME=VALUE" with NAME one of help,
// version, video, audio, all, list, streams, program, title, angle (exact names). An option
// that needs a value (video, audio, all, streams, program, title, angle) takes the next
// argument when it has no "=".
// Any other NAME is an error, "unrecognized option '--NAME'" with the nearest known name
// when one is close; a lone "--" is an option group as it always was. With --all or --list
// seen, a lone "-" is the input (standard input) and ends the options. Then checks the
// combination (see CommandLine::error). Which stream an ID names, and whether two IDs name
// the same one, depends on the input and is judged once it is open.
CommandLine parse_command_line(const std::vector<std::string>& args, Console& err);

// The short options alone (long ones are read and dropped): consumes the leading option
// groups of `args` (args[0] is the program name) into `settings`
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

// Writes what --help shows: the banner with help_credit_text, then help_text.
void print_help(Console& out);
