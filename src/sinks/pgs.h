#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/output_file.h"
#include "events/events.h"

namespace sinks {

// PGS subtitles as a .sup file: each segment of the PES payload (segment_type(8),
// segment_length(16), then segment_length bytes) goes out after a 10-byte header:
//
//   "PG" PTS(32) DTS(32) segment
//
// big-endian, in 90 kHz ticks: the time stamps of the unit the segment begins in, measured
// from `zero` and taken modulo 2^32, as ffmpeg's .sup writer fills them from a transport
// stream's packets (a unit without DTS: DTS = PTS; a unit without PTS: both 0, unshifted).
// The zero is asked of `zero` at the first unit with a PTS and kept from then on; when it
// knows none, the stream's own first PTS is the zero.
//
// A segment may run across payload calls of its unit; it is held until it is whole. A
// segment that its unit does not complete (the unit ends, or the next begins, or the input
// ends, before its last byte; or fewer than its 3 header bytes remain) is left out and
// counted, so that no length field in the file promises bytes that are not there.
class PgsSink final : public events::Consumer {
 public:
  using Zero = std::function<std::optional<std::uint64_t>()>;
  PgsSink(OutputFile& file, Zero zero) : file_(file), zero_(std::move(zero)) {}

  void unit_begin(const events::Unit& unit) override;
  void bytes(const std::uint8_t* data, std::size_t size, Lender* lender) override;
  void unit_end() override { drop_held(); }
  void close() override;
  std::string flush_for_exit() override { return file_.flush_for_exit(); }

  // Segments written, and segments left out because their unit did not hold them whole.
  std::uint64_t segments() const { return segments_; }
  std::uint64_t broken() const { return broken_; }

 private:
  static constexpr std::size_t kSegmentHeader = 3;
  void drop_held();
  // REQUIRES: the held segment's header is whole. Its size with the header.
  std::size_t held_want() const {
    return kSegmentHeader + (static_cast<std::size_t>(held_[1]) << 8 | held_[2]);
  }

  OutputFile& file_;
  Zero zero_;
  std::optional<std::uint64_t> zero_pts_;
  std::uint32_t pts_ = 0;  // the current unit's, shifted
  std::uint32_t dts_ = 0;
  std::vector<std::uint8_t> held_;  // the current segment so far
  std::uint64_t segments_ = 0;
  std::uint64_t broken_ = 0;
};

}  // namespace sinks
