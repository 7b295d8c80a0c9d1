#include "route/time_line.h"

#include "pes/clock_field.h"

namespace route {

const char* jump_cause_name(JumpCause cause) {
  switch (cause) {
    case JumpCause::kJoin:
      return "join";
    case JumpCause::kDiscontinuity:
      return "discontinuity";
    case JumpCause::kBack:
      return "back";
    case JumpCause::kGap:
      return "gap";
  }
  return "gap";
}

std::int64_t TimeLine::stamp(std::uint64_t offset, std::uint64_t present,
                             std::optional<std::uint64_t> decode, double advance,
                             events::TimeBreak told) {
  if (stretches_.empty()) {
    last_had_decode_ = decode.has_value();
    last_present_ = static_cast<std::int64_t>(present);
    last_decode_ = decode ? follow_clock(last_present_, *decode) : last_present_;
    last_carried_ = present;
    stretches_.push_back({offset, last_present_, static_cast<double>(last_present_)});
    return last_present_;
  }
  // The step is judged on the decoding time, which never goes back within a stretch; the
  // presentation time of a reordered picture may.
  const std::int64_t judged = decode ? follow_clock(last_decode_, *decode)
                                     : follow_clock(last_decode_, present);
  const double step = static_cast<double>(judged - last_decode_);
  const double late = step - advance;  // past the next expected stamp
  // Without a DTS on either side a reordered picture's PTS stands in for its decoding time,
  // which it may pass by up to a second.
  const double back_limit =
      reordered_ && (!decode || !last_had_decode_) ? -static_cast<double>(kGapTicks) : 0.0;
  last_had_decode_ = decode.has_value();
  std::optional<JumpCause> cause;
  if (told == events::TimeBreak::kJoin) {
    cause = JumpCause::kJoin;  // the transport reader saw the stamp jump
  } else if (told == events::TimeBreak::kDiscontinuity) {
    if (late > kDiscontinuityTicks || late < -kDiscontinuityTicks) {
      cause = JumpCause::kDiscontinuity;
    }
  } else if (step < back_limit) {
    cause = JumpCause::kBack;
  } else if (late > kGapTicks) {
    cause = JumpCause::kGap;
  }
  if (!cause) {
    last_decode_ = judged;
    last_present_ = follow_clock(last_present_, present);
    last_carried_ = present;
    Stretch& s = stretches_.back();
    if (last_present_ < s.start) s.start = last_present_;
    reach(static_cast<double>(last_present_));
    return last_present_;
  }
  jumps_.push_back({offset, last_carried_, present, *cause});
  // The new stretch goes on from the value nearest the last: only differences count.
  last_present_ = follow_clock(last_present_, present);
  last_decode_ = decode ? follow_clock(last_present_, *decode) : last_present_;
  last_carried_ = present;
  stretches_.push_back({offset, last_present_, static_cast<double>(last_present_)});
  return last_present_;
}

double TimeLine::duration() const {
  double total = 0;
  for (const Stretch& s : stretches_) total += s.end - static_cast<double>(s.start);
  return total;
}

}  // namespace route
