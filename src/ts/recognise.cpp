#include "ts/recognise.h"

#include <algorithm>
#include <cstring>

namespace ts {

std::optional<Layout> find_transport_stream(std::span<const std::uint8_t> head) {
  const std::size_t sizes[] = {188, 192, 204};
  const std::size_t limit = std::min(head.size(), kSearchWindow);
  for (std::size_t at = 0; at < limit; ++at) {
    // On to the next sync byte.
    const void* const sync = std::memchr(head.data() + at, 0x47, limit - at);
    if (sync == nullptr) break;
    at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(sync) - head.data());
    for (const std::size_t size : sizes) {
      bool lined_up = true;
      for (std::size_t k = 1; k < 5 && lined_up; ++k) {
        const std::size_t next = at + k * size;
        lined_up = next < head.size() && head[next] == 0x47;
      }
      if (lined_up) return Layout{at, size};
    }
  }
  return std::nullopt;
}

std::optional<Layout> recognise_input(std::span<const std::uint8_t> head) {
  if (head.size() >= 4 && head[0] == 0 && head[1] == 0 && head[2] == 1 && head[3] >= 0xB9) {
    return std::nullopt;
  }
  return find_transport_stream(head);
}

std::optional<Layout> find_short_transport_stream(std::span<const std::uint8_t> input) {
  const Layout layouts[] = {{0, 188}, {4, 192}, {0, 204}};
  for (const Layout& l : layouts) {
    if (input.size() >= l.first_sync + 4 * l.packet_size + 1) continue;  // five would tell
    std::size_t syncs = 0;
    bool lined_up = true;
    for (std::size_t at = l.first_sync; at < input.size() && lined_up; at += l.packet_size) {
      lined_up = input[at] == 0x47;
      ++syncs;
    }
    if (lined_up && syncs >= 2) return l;
  }
  return std::nullopt;
}

std::optional<Layout> recognise_stream(BitReader& reader, bool short_inputs) {
  const std::uint32_t first = reader.show_bits(32);
  if (first >= 0x000001B9 && first <= 0x000001FF) return std::nullopt;
  for (std::size_t want = 4096;; want = std::min(want * 2, kLookAhead)) {
    reader.look_ahead(want);
    const std::span<const std::uint8_t> view = reader.peek_bytes(want);
    const bool all_in_view = view.size() < want || want == kLookAhead;
    std::optional<Layout> layout = recognise_input(view);
    if (!layout && short_inputs && view.size() < want && (view.size() < 4 || view[0] != 0 || view[1] != 0 ||
                                          view[2] != 1 || view[3] < 0xB9)) {
      layout = find_short_transport_stream(view);  // the whole input is in view
    }
    if (all_in_view || (layout && layout->first_sync + 4 * 204 < view.size())) return layout;
  }
}

}  // namespace ts
