#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "es/es.h"

namespace es {

// One audio frame header as a format's decoder reads it at some offset.
struct Frame {
  AudioHeader header;  // offset and frame_size set
  // What must stay the same from one frame to the next (format, sampling frequency, ...).
  std::uint32_t family = 0;
  // False for a frame that cannot describe the stream alone (a dependent E-AC-3 frame): it
  // confirms the frame before it but is never returned itself.
  bool describes_stream = true;
  // What the frame is to a walk through the stream (audio_frames.h): a frame of its own, with
  // a duration; a part of the frame before it (a dependent E-AC-3 frame, whose channel_mask
  // holds the loudspeakers it adds; a DTS extension substream); or a frame of another
  // programme (an independent E-AC-3 substream other than 0), passed over with its parts.
  enum class Part : std::uint8_t { own, extension, other };
  Part part = Part::own;
};

// Each format's decoder of one frame header at offset `at` of `b`, reading only inside `b`.
// The fields that lie past the bytes find_frame is told a header needs (an E-AC-3 channel map,
// a StreamMuxConfig) are read when `b` holds them, and count as absent otherwise.
std::optional<Frame> decode_mpeg_audio(std::span<const std::uint8_t> b, std::size_t at);
std::optional<Frame> decode_ac3(std::span<const std::uint8_t> b, std::size_t at);
std::optional<Frame> decode_dts(std::span<const std::uint8_t> b, std::size_t at);
// A DTS extension substream header (sync 0x64582025): Part::extension, frame_size set.
std::optional<Frame> decode_dts_substream(std::span<const std::uint8_t> b, std::size_t at);
std::optional<Frame> decode_adts(std::span<const std::uint8_t> b, std::size_t at);
std::optional<Frame> decode_latm(std::span<const std::uint8_t> b, std::size_t at);

// A frame whose header tells its size, rate, loudspeakers and samples at once (ADTS, DTS).
inline Frame whole_frame(AudioFormat format, std::size_t at, int size, int sample_rate,
                         std::uint64_t channel_mask, int samples, std::uint32_t family) {
  Frame f;
  f.header.format = format;
  f.header.offset = at;
  f.header.frame_size = size;
  f.header.sample_rate = sample_rate;
  f.header.channel_mask = channel_mask;
  f.header.channels = std::popcount(channel_mask);
  f.header.samples = samples;
  f.family = family;
  return f;
}

// find_frame's test at offset `i`: the frame there when `decode` accepts it, it describes the
// stream, and its next frame does not fit whole into `bytes` or is accepted too, with the same
// family.
template <class Decode>
std::optional<AudioHeader> frame_at(std::span<const std::uint8_t> bytes, std::size_t i,
                                    std::size_t header_bytes, Decode decode) {
  const std::optional<Frame> frame = decode(bytes, i);
  if (!frame || !frame->describes_stream) return std::nullopt;
  const std::size_t next = i + static_cast<std::size_t>(frame->header.frame_size);
  if (next >= bytes.size() || bytes.size() - next < header_bytes) return frame->header;
  const std::optional<Frame> after = decode(bytes, next);
  if (after && after->family == frame->family) return frame->header;
  return std::nullopt;
}

// The first frame in `bytes` that `decode(bytes, offset)` accepts, that describes the stream,
// and whose next frame either does not fit whole into `bytes` (fewer than `header_bytes` are
// left at its offset) or is accepted too, with the same family.
// `decode` reads only inside `bytes` and returns std::optional<Frame>.
// `first_byte` is the byte every frame `decode` accepts starts with: the search steps from one
// of them to the next.
template <class Decode>
std::optional<AudioHeader> find_frame(std::span<const std::uint8_t> bytes, std::size_t header_bytes,
                                      std::uint8_t first_byte, Decode decode) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const void* const next = std::memchr(bytes.data() + i, first_byte, bytes.size() - i);
    if (next == nullptr) break;
    i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(next) - bytes.data());
    if (std::optional<AudioHeader> h = frame_at(bytes, i, header_bytes, decode)) return h;
  }
  return std::nullopt;
}

}  // namespace es
