#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "bitreader/bit_reader.h"

// Whether an input is a transport stream, and where its packets are, from its first bytes.
namespace ts {

// Where the transport packets of an input are: the first sync byte and the spacing of the
// sync bytes (188; 192 for .m2ts, a 4-byte time code before each packet; 204 with 16 bytes
// of parity after each).
struct Layout {
  std::size_t first_sync = 0;
  std::size_t packet_size = 188;
};

// How far recognition looks: the first sync byte within this, and four more after it.
inline constexpr std::size_t kSearchWindow = 64 * 1024;
inline constexpr std::size_t kLookAhead = kSearchWindow + 4 * 204 + 1;

// The input is a transport stream when five sync bytes (0x47) line up at one of the three
// spacings, the first of them within the first 64 KiB of `head`. Tries the positions in
// order, and at each 188, then 192, then 204.
std::optional<Layout> find_transport_stream(std::span<const std::uint8_t> head);

// A whole input too short for five sync bytes (fewer than four packets and a byte after
// them): a transport stream when a sync byte begins every packet, two at least, from the
// start (188, 204) or after the time code (192).
std::optional<Layout> find_short_transport_stream(std::span<const std::uint8_t> input);

// The whole rule on the start of an input (`head`, up to kLookAhead bytes of it): one that
// starts with a system-layer start code (0x000001b9-0x000001ff: a pack header, as nearly
// every program stream does) is none, whatever follows; else find_transport_stream.
std::optional<Layout> recognise_input(std::span<const std::uint8_t> head);

// recognise_input on an input about to be read, before anything of it is consumed. An input
// that starts with a system-layer start code is not read ahead: on a pipe its first packets
// show at once. Else the reader reads ahead in steps, so that a live capture on a pipe
// starts as soon as five packets tell (a match counts early only when every earlier position
// could be told already). With `short_inputs`, a whole input shorter than that is told by
// find_short_transport_stream (the three-name call keeps reading such an input as it always
// has). Consumes nothing.
// REQUIRES: reader.bit_reader_init() done, nothing consumed.
std::optional<Layout> recognise_stream(BitReader& reader, bool short_inputs = false);

}  // namespace ts
