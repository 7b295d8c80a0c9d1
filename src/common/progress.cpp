#include "common/progress.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "common/console.h"

namespace {

// Writes `value` (bytes, or bytes per second) into out[0, size) as "1023 B" or "412.0 MiB";
// returns the length written.
int put_size(char* out, std::size_t size, double value) {
  if (std::round(value) < 1024) return std::snprintf(out, size, "%.0f B", value);
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double unit = 1024;
  std::size_t u = 0;
  // The unit in which the value, rounded to a tenth, stays below 1024.0.
  while (u + 1 < std::size(kUnits) && std::round(value / unit * 10) >= 10240) {
    unit *= 1024;
    ++u;
  }
  return std::snprintf(out, size, "%.1f %s", std::round(value / unit * 10) / 10, kUnits[u]);
}

// Writes whole seconds as "4 s", "1m05s" or "2h03m"; returns the length written.
int put_duration(char* out, std::size_t size, std::uint64_t seconds) {
  if (seconds < 60) return std::snprintf(out, size, "%" PRIu64 " s", seconds);
  if (seconds < 3600) {
    return std::snprintf(out, size, "%" PRIu64 "m%02" PRIu64 "s", seconds / 60, seconds % 60);
  }
  return std::snprintf(out, size, "%" PRIu64 "h%02" PRIu64 "m", seconds / 3600,
                       seconds / 60 % 60);
}

// Seconds as a whole number, rounded up or to the nearest, kept far below the range of the
// type (a stalled pipe makes the time left huge).
std::uint64_t whole_seconds(double seconds, bool round_up) {
  const double whole = round_up ? std::ceil(seconds) : std::round(seconds);
  return static_cast<std::uint64_t>(std::clamp(whole, 0.0, 1e12));
}

}  // namespace

// A line being put together in a fixed buffer: snprintf() calls one after the other, each
// given the room left; what does not fit is cut off (no line comes near the size).
struct ProgressMeter::Text {
  char text[160];
  std::size_t length = 0;
  char* at() { return text + length; }
  std::size_t room() const { return sizeof text - length; }
  // Counts what snprintf() said it wrote, at most up to the terminating zero.
  void add(int written) {
    if (written > 0) length = std::min(length + static_cast<std::size_t>(written), sizeof text - 1);
  }
};

ProgressMeter::ProgressMeter(Console& err, std::optional<std::uint64_t> total, Clock clock)
    : err_(err), total_(total), clock_(std::move(clock)), start_(clock_()), last_draw_(start_) {
  line_.reserve(256);
}

double ProgressMeter::steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string ProgressMeter::size_text(std::uint64_t bytes) {
  char text[32];
  const int n = put_size(text, sizeof text, static_cast<double>(bytes));
  return std::string(text, static_cast<std::size_t>(n));
}

void ProgressMeter::update(std::uint64_t bytes_read) {
  if (finished_) return;
  const double now = clock_();
  if (now - last_draw_ < kInterval) return;
  draw(bytes_read, now);
}

void ProgressMeter::draw(std::uint64_t bytes_read, double now) {
  const double elapsed = now - start_;
  const double rate = elapsed > 0 ? static_cast<double>(bytes_read) / elapsed : 0;
  Text t;
  t.add(std::snprintf(t.at(), t.room(), "  "));
  t.add(put_size(t.at(), t.room(), static_cast<double>(bytes_read)));
  if (total_) {
    t.add(std::snprintf(t.at(), t.room(), " of "));
    t.add(put_size(t.at(), t.room(), static_cast<double>(*total_)));
    // Rounded down: 100% only once everything is read.
    int percent = 100;
    if (bytes_read < *total_) {
      percent = bytes_read <= UINT64_MAX / 100
                    ? static_cast<int>(bytes_read * 100 / *total_)
                    : std::min(99, static_cast<int>(static_cast<double>(bytes_read) * 100 /
                                                    static_cast<double>(*total_)));
    }
    t.add(std::snprintf(t.at(), t.room(), "  %d%%", percent));
  }
  t.add(std::snprintf(t.at(), t.room(), "  "));
  t.add(put_size(t.at(), t.room(), rate));
  t.add(std::snprintf(t.at(), t.room(), "/s"));
  if (total_ && bytes_read > 0 && bytes_read < *total_ && rate > 0) {
    t.add(std::snprintf(t.at(), t.room(), "  "));
    t.add(put_duration(t.at(), t.room(),
                       whole_seconds(static_cast<double>(*total_ - bytes_read) / rate, true)));
    t.add(std::snprintf(t.at(), t.room(), " left"));
  }
  write_line(t, false);
  shown_ = true;
  last_draw_ = now;
}

void ProgressMeter::finish(std::uint64_t bytes_read) {
  if (finished_) return;
  finished_ = true;
  const double elapsed = clock_() - start_;
  if (elapsed < kInterval) return;
  Text t;
  t.add(put_size(t.at(), t.room(), static_cast<double>(bytes_read)));
  t.add(std::snprintf(t.at(), t.room(), " read in "));
  if (elapsed < 59.95) {  // below what "%.1f" shows as 60.0
    t.add(std::snprintf(t.at(), t.room(), "%.1f s", elapsed));
  } else {
    t.add(put_duration(t.at(), t.room(), whole_seconds(elapsed, false)));
  }
  t.add(std::snprintf(t.at(), t.room(), ", "));
  t.add(put_size(t.at(), t.room(), static_cast<double>(bytes_read) / elapsed));
  t.add(std::snprintf(t.at(), t.room(), "/s"));
  write_line(t, true);
  shown_ = false;
}

void ProgressMeter::write_line(const Text& t, bool last) {
  line_.assign(1, '\r');
  line_.append(t.text, t.length);
  line_.append(last ? "\033[K\n" : "\033[K");
  err_.write_status(line_);
}

void ProgressMeter::clear() {
  if (!shown_) return;
  err_.write_status("\r\033[K");
  shown_ = false;
}
