#include <algorithm>

#include "psi/psi.h"

namespace psi {
namespace {

constexpr std::size_t kHeaderBytes = 3;

// The longest section_length a table_id allows: MPEG's own tables keep the field's top two
// bits 00, private tables may use all but the last three values.
std::size_t max_section_length(std::uint8_t table_id) { return table_id < 0x40 ? 1021 : 4093; }

}  // namespace

void SectionAssembler::reset() {
  buffer_.clear();
  wanted_ = 0;
  active_ = false;
}

std::span<const std::uint8_t> SectionAssembler::continue_section(
    std::span<const std::uint8_t> bytes, const Handler& on_section) {
  if (wanted_ == 0) {
    const std::size_t take = std::min(kHeaderBytes - buffer_.size(), bytes.size());
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
    bytes = bytes.subspan(take);
    if (buffer_.size() < kHeaderBytes) return bytes;
    const std::size_t length = (static_cast<std::size_t>(buffer_[1] & 0x0F) << 8) | buffer_[2];
    if (length > max_section_length(buffer_[0])) {
      // Nothing tells where the next section would start: the rest of the packet goes too.
      ++too_long_;
      too_long_length_ = length;
      reset();
      return {};
    }
    wanted_ = kHeaderBytes + length;
  }
  const std::size_t take = std::min(wanted_ - buffer_.size(), bytes.size());
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
  bytes = bytes.subspan(take);
  if (buffer_.size() == wanted_) {
    on_section(std::span<const std::uint8_t>(buffer_));
    reset();
  }
  return bytes;
}

void SectionAssembler::feed(std::span<const std::uint8_t> payload, bool unit_start,
                            const Handler& on_section) {
  if (unit_start) {
    if (payload.empty()) {
      reset();
      return;
    }
    const std::size_t pointer = payload[0];
    payload = payload.subspan(1);
    if (pointer > payload.size()) {
      reset();
      return;
    }
    // The bytes before the pointer may only finish the section in progress; a section they
    // leave unfinished cannot be finished later, as a new one starts at the pointer.
    if (active_) continue_section(payload.first(pointer), on_section);
    reset();
    payload = payload.subspan(pointer);
  } else {
    // Without a unit start no section begins here: what follows the end of one is stuffing.
    if (active_) continue_section(payload, on_section);
    return;
  }
  // Sections starting in this packet, one after another, until stuffing or the end.
  while (!payload.empty() && payload[0] != 0xFF) {
    active_ = true;
    payload = continue_section(payload, on_section);
  }
}

}  // namespace psi
