#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "es/codec.h"
#include "es/es.h"
#include "es/lpcm.h"

namespace es {

struct Frame;

// Walks an audio stream's frames through its payload as it comes, in pieces of any size, and
// tells their number, their durations (in 90 kHz ticks, as a time stamp counts) and the facts
// of the latest, as ffprobe gives them for the stream.
//
// A frame starts where its sync word does. From the first byte on, the walk follows the frames'
// lengths from header to header and reads no byte of a frame's body. Where a header does not
// check out (garbage, a cut, a splice) it searches for the next sync word, memchr-wise, and
// takes a candidate only when the header after it checks out too (with the same format and
// sample rate, as find_frame does), so that a stray sync word in garbage is passed over; the
// bytes passed over count as no frame (and a last frame right after damage, with no header
// after it, neither). A header split
// across feed() calls or across a mark() is read whole once its bytes are there; one that the
// stream ends inside counts as no frame. The outcome does not depend on how the bytes were cut
// into pieces.
//
// Frame durations: MPEG audio 384 samples (layer I), 1152 (II; III of MPEG-1) or 576 (III of
// MPEG-2 and 2.5); AC-3 1536; E-AC-3 256 per block, where a dependent frame (strmtyp 1) belongs
// to the independent frame before it and adds neither a frame nor a duration, and an
// independent frame of a substream other than 0 is passed over with its dependents; DTS 32 per
// PCM block, a DTS-HD extension substream after a core frame belonging to it; ADTS 1024 per raw
// data block at the header's rate; LATM 1024 per AudioMuxElement at the core rate of the latest
// StreamMuxConfig (a frame before any counts, with no duration). DVD LPCM has no frames: each
// unit (from one mark() to the next, or from the start) counts as one, of sample bytes x 8 /
// (channels x bits) samples, which holds for the 20- and 24-bit sample groups too.
//
// The facts are audio_facts() of the latest frame (lpcm_facts() of the format), with an E-AC-3
// frame's dependents' loudspeakers added to its own (as ffmpeg lays out the channel map; until a
// frame's dependents have come, those of the frame before are assumed), and no profile for DTS
// with an extension substream (its DTS-HD profile is not read).
//
// Every call is cheap: no allocation after construction, no work per byte of a frame's body;
// the walk never reads outside what it is given, whatever the bytes.
class AudioFrames {
 public:
  // mp1, mp2, mp3 (any MPEG audio frames), aac (ADTS), aac_latm (LOAS/LATM), ac3, eac3 (either
  // syntax) and dts (core, 16-bit big-endian). Any other codec: nothing is found.
  explicit AudioFrames(Codec codec);
  // pcm_dvd: duration from the sample bytes (the payload after the LPCM header).
  explicit AudioFrames(const LpcmFormat& format);
  ~AudioFrames();
  AudioFrames(AudioFrames&&) noexcept;
  AudioFrames& operator=(AudioFrames&&) noexcept;

  void feed(const std::uint8_t* data, std::size_t size);
  // A unit (PES packet) begins at the next byte fed: its time stamp is that of the first
  // frame whose first byte comes at or after this point.
  void mark();
  // Duration, in 90 kHz ticks, of the frames whose first byte came at or after the last mark
  // (of all frames before the first mark).
  double ticks_since_mark() const;
  double frame_ticks() const;    // the duration of the latest frame read, 0 before any
  std::uint64_t frames() const;  // frames read whole-header so far
  // Of the latest frame read (sample_rate, channels, channel_layout, profile, bit_rate...);
  // empty before any.
  const Facts& facts() const;
  // Times a frame's facts differed (facts_differ) from the frame before.
  std::uint64_t changes() const;

 private:
  using Decode = std::optional<Frame> (*)(std::span<const std::uint8_t>, std::size_t);

  void step();
  void accept(const Frame& frame);
  void consume(std::size_t bytes);
  void drop_to_next_candidate();
  void set_facts(const AudioHeader& header, bool may_count);
  double ticks(int samples, int sample_rate) const;

  // The format's frames, or nullptr (LPCM, or a codec not walked).
  Decode decode_ = nullptr;
  std::uint8_t first_byte_ = 0;
  std::size_t header_bytes_ = 0;  // enough to tell a frame's length
  std::size_t full_bytes_ = 0;    // enough for all a header tells (a channel map, a config)
  bool latm_ = false;
  bool dts_ = false;

  // The bytes gathered of the header(s) looked at: buffer_[start_, start_ + have_), whose first
  // byte is at stream position at_.
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t start_ = 0;
  std::size_t have_ = 0;
  std::size_t want_ = 0;  // step() when have_ reaches it
  std::uint64_t at_ = 0;
  std::uint64_t skip_ = 0;  // body bytes of the current frame still to come
  bool searching_ = false;

  std::uint64_t position_ = 0;  // of the next byte fed
  std::uint64_t mark_ = 0;

  std::uint64_t frames_ = 0;
  std::uint64_t changes_ = 0;
  double since_mark_ = 0;
  double frame_ticks_ = 0;
  Facts facts_;
  bool have_facts_ = false;
  AudioHeader shown_{};  // what facts_ were made of

  // The frame of its own read last, as the facts tell it, and what the parts after it added.
  AudioHeader own_{};
  AudioHeader config_{};  // LATM: of the latest StreamMuxConfig
  bool in_other_ = false;
  std::uint64_t added_mask_ = 0;
  std::uint64_t added_before_ = 0;  // by the parts of the frame before
  bool extended_ = false;
  bool extended_before_ = false;

  // LPCM.
  std::optional<LpcmFormat> lpcm_;
  bool unit_open_ = false;
  std::uint64_t unit_bytes_ = 0;
  std::uint64_t since_mark_bytes_ = 0;
};

}  // namespace es
