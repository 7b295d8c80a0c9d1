#include "route/time_line.h"

#include <cmath>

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
  } else if (late > kGapTicks && !sparse_) {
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

std::int64_t TimeLine::place(std::uint64_t offset, std::uint64_t pts, std::uint64_t zero) const {
  // The stretch under way at `offset`: the last to begin at or before it.
  std::size_t k = 0;
  while (k + 1 < stretches_.size() && stretches_[k + 1].offset <= offset) ++k;
  const auto within = [&](std::size_t i) {
    const Stretch& s = stretches_[i];
    const double t = static_cast<double>(follow_clock(s.start, pts));
    return t >= static_cast<double>(s.start - kGapTicks) && t <= s.end + kGapTicks;
  };
  if (!within(k)) {
    if (k + 1 < stretches_.size() && within(k + 1)) {
      ++k;  // met before the first stamp of its stretch
    } else if (k > 0 && within(k - 1)) {
      --k;  // met after the stretch's last
    }
  }
  // Where each stretch begins when they are played end to end: the first at its lowest stamp,
  // the zero's stretch.
  double begins = static_cast<double>(stretches_[0].start - follow_clock(stretches_[0].start, zero));
  for (std::size_t i = 0; i < k; ++i) begins += stretches_[i].end - static_cast<double>(stretches_[i].start);
  const Stretch& s = stretches_[k];
  return static_cast<std::int64_t>(std::llround(
      begins + static_cast<double>(follow_clock(s.start, pts) - s.start)));
}

double TimeLine::duration() const {
  double total = 0;
  for (const Stretch& s : stretches_) total += s.end - static_cast<double>(s.start);
  return total;
}

}  // namespace route
