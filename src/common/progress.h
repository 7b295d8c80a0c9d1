#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class Console;

// One status line on standard error while a run reads its whole input (--all, --list), for a
// terminal only: the entry point decides that; the meter draws whenever it is asked to.
//
//   "  412.0 MiB of 2.0 GiB  20%  350.2 MiB/s  4 s left"   (the input's size is known)
//   "  412.0 MiB  350.2 MiB/s"                             (a pipe)
//   "2.0 GiB read in 5.8 s, 352.1 MiB/s"                   (the last line)
//
// Timing: nothing is drawn during the first kInterval of the run, and after that at most one
// line per kInterval, however often update() is called; so a run shorter than kInterval
// writes nothing at all, not even the last line (a quick run stays as quiet as it was). Each
// line is redrawn in place: "\r", the text, then "\033[K" to clear what a longer earlier line
// left on the right; the last line ends in a newline. A line stays well below 80 columns, so
// the carriage return finds its start on any usual terminal.
//
// Sizes are in binary units: "1023 B", then KiB, MiB, GiB, TiB... with one decimal, rounded, a
// value that would round to 1024.0 shown in the next unit ("1.0 MiB"). The rate uses the same
// units per second, the average since the start. Time left is the rest of the known size at
// that rate, rounded up: "4 s left", "1m05s left", "2h03m left", shown while some bytes have
// been read and some are left. The percentage is rounded down, so 100% means all was read,
// and stays 100% when a file grows while it is read. A pipe shows neither.
//
// Anything else written to the same terminal while a line is shown (warnings, progress
// characters on standard output) lands behind the line's text: clear() first.
//
// update() is cheap when it draws nothing: one call of the clock and a compare. A line is
// formatted into a buffer that keeps its capacity, so drawing does not allocate either.
class ProgressMeter {
 public:
  // Seconds since any fixed point; the default reads std::chrono::steady_clock.
  using Clock = std::function<double()>;
  static constexpr double kInterval = 0.1;  // seconds between two lines, and before the first

  // `err` is standard error; `total` the input's size in bytes, when known (a regular file's
  // st_size). The run's time is counted from here.
  ProgressMeter(Console& err, std::optional<std::uint64_t> total, Clock clock = steady_seconds);

  // `bytes_read` bytes of the input have been read so far.
  void update(std::uint64_t bytes_read);
  // The input has been read: `bytes_read` in all. Writes the last line when the run took at
  // least kInterval; after it, update() and finish() write nothing.
  void finish(std::uint64_t bytes_read);
  // Erases a status line that is shown, so that another message starts on a clean line; the
  // next update() that is due draws it again. Nothing happens when no line is shown.
  void clear();

  // "1023 B", "1.0 KiB", "412.0 MiB": the size as the lines show it.
  static std::string size_text(std::uint64_t bytes);
  // The default clock.
  static double steady_seconds();

 private:
  struct Text;
  void draw(std::uint64_t bytes_read, double now);
  void write_line(const Text& text, bool last);

  Console& err_;
  std::optional<std::uint64_t> total_;
  Clock clock_;
  double start_;
  double last_draw_;  // the time of the last line, or the start before the first one
  bool shown_ = false;   // a status line is on the screen (not ended by a newline)
  bool finished_ = false;
  std::string line_;  // the line being written, reused
};
