/*
 * Follows subtitle packets and reports when DVD subpicture units and PGS display sets are whole or
 * broken, keeping header bytes and byte counts but no payload. For subpictures a unit is gathered
 * from a packet with a PTS until its size is reached; a lost one stays lost until the next PTS.
 * Display sets are counted by stepping from segment to segment.
 */
#include "es/subtitle_units.h"

#include <algorithm>

namespace es {

UnitEnd SpuAssembler::begin(bool pts, std::int64_t promised) {
  UnitEnd ended = UnitEnd::kNone;
  if (in_packet_ && state_ == State::kGathering) {
    state_ = State::kLost;  // its packet was not ended: it came short
    ended = UnitEnd::kBroken;
  }
  in_packet_ = true;
  promised_ = promised;
  packet_got_ = 0;
  if (pts) {
    // Still gathering here means the last packet ended properly but the unit lacked bytes.
    if (state_ == State::kGathering) ended = UnitEnd::kBroken;
    state_ = State::kGathering;
    got_ = 0;
    size_ = 0;
  } else if (state_ == State::kIdle) {
    // Leaving kIdle makes the following packets without a PTS silent, so the run is reported once.
    state_ = State::kLost;  // a unit whose first packet was not seen
    ended = UnitEnd::kBroken;
  }
  return ended;
}

void SpuAssembler::feed(const std::uint8_t* data, std::size_t size) {
  packet_got_ += size;
  if (state_ != State::kGathering) return;
  for (std::size_t i = 0; got_ + i < sizeof header_ && i < size; ++i) header_[got_ + i] = data[i];
  got_ += size;
  if (size_ == 0 && got_ >= 2) size_ = static_cast<std::size_t>(header_[0]) << 8 | header_[1];
}

UnitEnd SpuAssembler::end() {
  const bool whole = promised_ < 0 || packet_got_ == static_cast<std::uint64_t>(promised_);
  in_packet_ = false;
  if (state_ != State::kGathering) return UnitEnd::kNone;
  const std::size_t control = static_cast<std::size_t>(header_[2]) << 8 | header_[3];
  const bool header_bad =
      got_ >= sizeof header_ && (size_ < sizeof header_ || control < 4 || control >= size_);
  if (!whole || header_bad) {
    state_ = State::kLost;
    return UnitEnd::kBroken;
  }
  // Under four bytes the header is not yet checked, so the unit waits for another packet.
  if (got_ < sizeof header_ || got_ < size_) return UnitEnd::kNone;
  state_ = State::kIdle;
  return UnitEnd::kWhole;
}

UnitEnd SpuAssembler::finish() {
  UnitEnd ended = in_packet_ ? end() : UnitEnd::kNone;
  if (state_ == State::kGathering) ended = UnitEnd::kBroken;
  state_ = State::kIdle;
  return ended;
}

int DisplaySetCounter::feed(const std::uint8_t* data, std::size_t size) {
  int sets = 0;
  while (size > 0) {
    if (got_ < sizeof header_) {
      header_[got_++] = *data++;
      --size;
      if (got_ == sizeof header_) {
        want_ = sizeof header_ + (static_cast<std::size_t>(header_[1]) << 8 | header_[2]);
      } else {
        continue;
      }
    } else {
      const std::size_t take = std::min(size, want_ - got_);
      got_ += take;
      data += take;
      size -= take;
    }
    // Tested right after the header too: a segment of length 0 is whole at 3 bytes, and drop()
    // would otherwise call it broken at the packet's end.
    if (got_ == want_) {
      if (header_[0] == 0x16) ++sets;
      got_ = 0;
    }
  }
  return sets;
}

void DisplaySetCounter::drop() {
  if (got_ > 0) ++broken_;
  got_ = 0;
}

}  // namespace es
