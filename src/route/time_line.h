#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "events/events.h"

// The time line of one stream's time stamps, or of one clock reference: the stretches in
// which time runs on, and the jumps between them, each with the byte where it happens and its
// cause. Pure bookkeeping over the stamps it is told, in input order; no I/O.
namespace route {

enum class JumpCause : std::uint8_t {
  kJoin,           // a new recording joined on (its counters and tables began again)
  kDiscontinuity,  // the transport stream's discontinuity_indicator said so
  kBack,           // time went back
  kGap,            // time went forward by more than a second past the next expected stamp
};

// "join", "discontinuity", "back", "gap".
const char* jump_cause_name(JumpCause cause);

struct Jump {
  std::uint64_t offset;  // the packet whose stamp jumps
  std::uint64_t before;  // the stamp before, as carried (33 bits)
  std::uint64_t after;   // the stamp at `offset`, as carried
  JumpCause cause;
};

// A stretch without a jump, in followed ticks (a stretch may cross the 2^33 wrap, which is
// no jump): from its lowest stamp to the end of what its last stamps cover.
struct Stretch {
  std::uint64_t offset;  // of the packet of its first stamp
  std::int64_t start;
  double end;
};

// 90 kHz ticks: a step of more than this past the next expected stamp is a gap.
inline constexpr std::int64_t kGapTicks = 90000;
// A step after a discontinuity_indicator that is not a jump: less than this either way.
inline constexpr std::int64_t kDiscontinuityTicks = 9000;

class TimeLine {
 public:
  // `reordered`: the stamps judged may come out of order by up to a second (a video stream's
  // PTS where its DTS is not carried, on this stamp or the last); else any step back is a
  // jump.
  // `sparse`: the stamps come with pauses between them (subtitles): a pause is no gap.
  explicit TimeLine(bool reordered = false, bool sparse = false)
      : reordered_(reordered), sparse_(sparse) {}

  // A stamp at `offset`: `present` (a PTS or a clock reference, 33 bits) and, when carried,
  // `decode` (a DTS), which the continuity is judged on in its place. `advance` is how far the
  // stream's content since the last stamp takes time on (its audio frames), 0 when not known.
  // `told` is what the transport stream said before this stamp. Returns `present` followed
  // across the wrap within its stretch.
  std::int64_t stamp(std::uint64_t offset, std::uint64_t present,
                     std::optional<std::uint64_t> decode, double advance,
                     events::TimeBreak told);

  // The current stretch covers at least up to `end` (followed ticks, as stamp returns them).
  void reach(double end) {
    if (!stretches_.empty() && end > stretches_.back().end) stretches_.back().end = end;
  }

  bool empty() const { return stretches_.empty(); }
  const std::vector<Stretch>& stretches() const { return stretches_; }
  const std::vector<Jump>& jumps() const { return jumps_; }
  // The sum of the stretches, in ticks.
  double duration() const;
  // The last stamp, followed (the value stamp returned), and as carried.
  std::int64_t last() const { return last_present_; }

  // Where a stamp of another stream (`pts`, as carried, met in the packet at `offset`) falls
  // when this time line's stretches are played end to end from `zero` (a stamp of the first
  // stretch, as carried): in ticks from the zero, negative before it. The stamp is taken to
  // belong to the stretch under way at `offset`, or else to the next or the last one when its
  // time lies within theirs (with a second's margin either side) and not within that one.
  // REQUIRES: !empty().
  std::int64_t place(std::uint64_t offset, std::uint64_t pts, std::uint64_t zero) const;

 private:
  bool reordered_;
  bool sparse_;
  std::vector<Stretch> stretches_;
  std::vector<Jump> jumps_;
  std::int64_t last_present_ = 0;  // followed
  std::int64_t last_decode_ = 0;   // followed
  std::uint64_t last_carried_ = 0;
  bool last_had_decode_ = false;  // the last stamp carried a DTS
};

}  // namespace route
