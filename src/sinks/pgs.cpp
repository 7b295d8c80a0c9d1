/*
 * Cuts each unit's payload into segments by their own length fields and writes each whole one
 * behind a header with the unit's shifted time stamps. Bytes gather in held_ across calls, so
 * unit_begin must set the stamps before bytes arrive.
 */
#include "sinks/pgs.h"

#include <algorithm>

namespace sinks {

void PgsSink::unit_begin(const events::Unit& unit) {
  drop_held();  // a unit that ended early: the next one begins
  if (!unit.pts) {
    pts_ = dts_ = 0;
    return;
  }
  if (!zero_pts_) {
    zero_pts_ = zero_ ? zero_() : std::nullopt;
    if (!zero_pts_) zero_pts_ = *unit.pts;
  }
  // Unsigned arithmetic: the difference modulo 2^64, cut to 32 bits, is the difference modulo
  // 2^32 whichever way round the 2^33 wrap the stamps lie.
  pts_ = static_cast<std::uint32_t>(*unit.pts - *zero_pts_);
  dts_ = static_cast<std::uint32_t>(unit.dts.value_or(*unit.pts) - *zero_pts_);
}

void PgsSink::bytes(const std::uint8_t* data, std::size_t size, Lender*) {
  while (size > 0) {
    // The length can be read only once three bytes are held: 16 00 05 then asks for 8 in all.
    const std::size_t want = held_.size() < kSegmentHeader ? kSegmentHeader : held_want();
    const std::size_t take = std::min(size, want - held_.size());
    held_.insert(held_.end(), data, data + take);
    data += take;
    size -= take;
    // Tested again after the header completes: a segment of length 0 is whole at 3 bytes.
    if (held_.size() < kSegmentHeader || held_.size() < held_want()) continue;
    const std::uint8_t header[10] = {
        'P',
        'G',
        static_cast<std::uint8_t>(pts_ >> 24),
        static_cast<std::uint8_t>(pts_ >> 16),
        static_cast<std::uint8_t>(pts_ >> 8),
        static_cast<std::uint8_t>(pts_),
        static_cast<std::uint8_t>(dts_ >> 24),
        static_cast<std::uint8_t>(dts_ >> 16),
        static_cast<std::uint8_t>(dts_ >> 8),
        static_cast<std::uint8_t>(dts_),
    };
    file_.write(header, sizeof header);
    file_.write(held_.data(), held_.size());
    held_.clear();
    ++segments_;
  }
}

// Does nothing when empty, so unit_end followed by unit_begin counts a cut segment once.
void PgsSink::drop_held() {
  if (held_.empty()) return;
  held_.clear();
  ++broken_;
}

void PgsSink::close() {
  drop_held();
  file_.close();
}

}  // namespace sinks
