/*
 * Follows an audio stream from frame header to frame header, buffering the bytes it must look at
 * and passing over the rest by count. feed() fills the buffer until want_ bytes are there; step()
 * then decodes them and either raises want_, moves to another candidate, or hands the frame to
 * accept() and its length to consume(). accept() keeps the count, the durations and the
 * loudspeaker masks, and set_facts() turns the result into facts and counts changes. LPCM takes
 * another path: decode_ stays null and feed() just adds up bytes per unit.
 */
#include "es/audio_frames.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "es/frame_search.h"

namespace es {
namespace {

// The longest frame of any format walked (a DTS core frame), and room for the header after it.
constexpr std::size_t kLongestFrame = 16384;
constexpr std::size_t kRoomAfter = 64;
constexpr double kTicksPerSecond = 90000.0;
// The AudioMuxElement starts after these bytes, so the top bit of the byte at this index is
// useSameStreamMux.
constexpr std::size_t kLatmSyncBytes = 3;

// A DTS core frame, or the extension substream that may follow one.
std::optional<Frame> decode_dts_or_substream(std::span<const std::uint8_t> b, std::size_t at) {
  if (std::optional<Frame> core = decode_dts(b, at)) return core;
  return decode_dts_substream(b, at);
}

// Leaves bit_rate out, so a rate that varies from frame to frame is no change of facts. Profiles
// are compared by their text, not by pointer.
bool same_facts(const AudioHeader& a, const AudioHeader& b) {
  return a.channel_mask == b.channel_mask && a.sample_rate == b.sample_rate &&
         a.channels == b.channels && std::strcmp(a.profile, b.profile) == 0;
}

}  // namespace

AudioFrames::AudioFrames(Codec codec) {
  switch (codec) {
    case Codec::mp1:
    case Codec::mp2:
    case Codec::mp3:
      decode_ = decode_mpeg_audio;
      first_byte_ = 0xFF;
      header_bytes_ = full_bytes_ = 4;
      break;
    case Codec::aac:
      decode_ = decode_adts;
      first_byte_ = 0xFF;
      header_bytes_ = full_bytes_ = 7;
      break;
    case Codec::aac_latm:
      decode_ = decode_latm;
      first_byte_ = 0x56;
      header_bytes_ = 4;  // the length, and whether a StreamMuxConfig follows
      full_bytes_ = 32;   // the header and a StreamMuxConfig of one programme
      latm_ = true;
      break;
    case Codec::ac3:
    case Codec::eac3:
      decode_ = decode_ac3;
      first_byte_ = 0x0B;
      header_bytes_ = 7;
      full_bytes_ = 12;  // a dependent frame's channel map
      break;
    case Codec::dts:
      decode_ = decode_dts_or_substream;
      first_byte_ = 0x7F;
      header_bytes_ = full_bytes_ = 11;
      dts_ = true;
      break;
    default:
      // decode_ stays null, which makes feed() return at once, and no buffer is allocated.
      return;
  }
  capacity_ = kLongestFrame + kRoomAfter;
  buffer_ = std::make_unique<std::uint8_t[]>(capacity_);
  want_ = header_bytes_;
}

AudioFrames::AudioFrames(const LpcmFormat& format) : lpcm_(format) {
  facts_ = lpcm_facts(format);
  have_facts_ = true;
}

AudioFrames::~AudioFrames() = default;
AudioFrames::AudioFrames(AudioFrames&&) noexcept = default;
AudioFrames& AudioFrames::operator=(AudioFrames&&) noexcept = default;

void AudioFrames::feed(const std::uint8_t* data, std::size_t size) {
  if (lpcm_) {
    if (size == 0) return;
    if (!unit_open_) {
      ++frames_;
      unit_open_ = true;
      unit_bytes_ = 0;
    }
    unit_bytes_ += size;
    since_mark_bytes_ += size;
    return;
  }
  if (decode_ == nullptr) return;
  std::size_t i = 0;
  while (i < size) {
    if (skip_ > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, size - i));
      skip_ -= n;
      i += n;
      continue;
    }
    if (have_ == 0) {
      // Outside a search the next header must begin right here, so nothing is skipped to reach it;
      // step() finds out if it does not check out.
      if (searching_) {
        const void* found = std::memchr(data + i, first_byte_, size - i);
        if (found == nullptr) break;
        i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - data);
      }
      start_ = 0;
      at_ = position_ + i;
    }
    // Moves the gathered bytes to the front when the wanted ones would run past the end. capacity_
    // must hold the largest want_: a whole candidate frame and the header after it.
    if (start_ + want_ > capacity_) {
      std::memmove(buffer_.get(), buffer_.get() + start_, have_);
      start_ = 0;
    }
    const std::size_t n = std::min(want_ - have_, size - i);
    std::memcpy(buffer_.get() + start_ + have_, data + i, n);
    have_ += n;
    i += n;
    if (have_ >= want_) step();
  }
  position_ += size;
}

// Decides on the bytes gathered until more are wanted.
void AudioFrames::step() {
  while (have_ >= want_) {
    const std::span<const std::uint8_t> b(buffer_.get() + start_, have_);
    const std::optional<Frame> frame = decode_(b, 0);
    // A search cannot end on a dependent or passed-over part, since the frame it belongs to was
    // not read.
    if (!frame || (searching_ && frame->part != Frame::Part::own)) {
      searching_ = true;
      drop_to_next_candidate();
      continue;
    }
    const auto size = static_cast<std::size_t>(frame->header.frame_size);
    if (searching_) {
      // A candidate stands when the header after it checks out too.
      if (have_ < size + header_bytes_) {
        // The candidate's body is gathered, not skipped, because the true sync word may lie inside
        // it if the candidate proves false. For a frame of 1792 bytes and a header of 7, want_
        // becomes 1799.
        want_ = size + header_bytes_;
        return;
      }
      const std::optional<Frame> next = decode_(b, size);
      // A part belonging to the candidate may come next, so the family has to match only when the
      // next frame is one of its own.
      if (!next || (next->part == Frame::Part::own && next->family != frame->family)) {
        drop_to_next_candidate();
        continue;
      }
      searching_ = false;
    }
    // A dependent frame's channel map, an LATM frame's StreamMuxConfig (useSameStreamMux 0)
    // may lie past the bytes that tell the length: those frames wait for them.
    const bool needs_all = frame->part == Frame::Part::extension ||
                           (latm_ && (b[kLatmSyncBytes] & 0x80) == 0 &&
                            frame->header.sample_rate == 0 && frame->header.channels == 0);
    // A frame shorter than full_bytes_ is complete at its own end; waiting longer would make it
    // depend on bytes of the next frame.
    const std::size_t all = std::min(full_bytes_, size);
    if (needs_all && have_ < all) {
      want_ = all;
      return;
    }
    accept(*frame);
    consume(size);
  }
}

void AudioFrames::consume(std::size_t bytes) {
  if (bytes >= have_) {
    // With 12 bytes gathered of a 1792-byte frame, 1780 remain for feed() to pass over. at_ is
    // left alone, as feed() sets it anew when have_ is 0.
    skip_ = bytes - have_;
    have_ = 0;
    start_ = 0;
  } else {
    start_ += bytes;
    have_ -= bytes;
    at_ += bytes;
  }
  want_ = header_bytes_;
}

void AudioFrames::drop_to_next_candidate() {
  want_ = header_bytes_;
  // Looks from one byte past the rejected candidate, so the same one is not found again and the
  // loop in step() moves on.
  const void* found =
      have_ > 1 ? std::memchr(buffer_.get() + start_ + 1, first_byte_, have_ - 1) : nullptr;
  if (found == nullptr) {
    have_ = 0;
    start_ = 0;
    return;
  }
  const auto k =
      static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - (buffer_.get() + start_));
  start_ += k;
  have_ -= k;
  at_ += k;
}

double AudioFrames::ticks(int samples, int sample_rate) const {
  // An LATM frame before any config has rate 0 and must not reach the division. Otherwise 1536
  // samples at 48000 Hz give 2880 ticks.
  if (samples <= 0 || sample_rate <= 0) return 0;
  return samples * kTicksPerSecond / sample_rate;
}

void AudioFrames::accept(const Frame& frame) {
  const AudioHeader& h = frame.header;
  switch (frame.part) {
    case Frame::Part::other:
      in_other_ = true;
      return;
    case Frame::Part::extension: {
      // Parts that follow a passed-over frame belong to it, and before the first counted frame
      // there is nothing to add to.
      if (in_other_ || frames_ == 0) return;
      extended_ = true;
      added_mask_ |= h.channel_mask;
      AudioHeader shown = own_;
      shown.channel_mask |= added_before_ | added_mask_;
      shown.channels = std::popcount(shown.channel_mask);
      if (dts_) shown.profile = "";
      // The first frame's parts complete what it tells, and are no change.
      set_facts(shown, frames_ > 1);
      return;
    }
    case Frame::Part::own:
      break;
  }
  in_other_ = false;
  ++frames_;
  // Carries the last frame's additions forward. A 5.1 frame whose dependents add two loudspeakers
  // is then shown with 8 channels from its own header on, instead of dropping to 6 and rising
  // again, which would count as changes in every frame.
  added_before_ = added_mask_;
  extended_before_ = extended_;
  added_mask_ = 0;
  extended_ = false;
  AudioHeader own = h;
  if (latm_) {
    // A frame with a config replaces the stored one; a frame without borrows it and keeps just its
    // own length.
    if (h.sample_rate != 0 || h.channels != 0 || h.samples != 0) {
      config_ = h;
    } else {
      own = config_;
      own.frame_size = h.frame_size;
    }
  }
  own_ = own;
  frame_ticks_ = ticks(own.samples, own.sample_rate);
  // at_ is where the frame's first byte lay: a frame begun at 98 and completed after a mark at 100
  // adds nothing to the new unit.
  if (at_ >= mark_) since_mark_ += frame_ticks_;
  if (latm_ && own.sample_rate == 0 && own.channels == 0) return;  // no config yet
  AudioHeader shown = own;
  shown.channel_mask |= added_before_;
  shown.channels = std::popcount(shown.channel_mask);
  if (dts_ && extended_before_) shown.profile = "";
  set_facts(shown, true);
}

void AudioFrames::set_facts(const AudioHeader& header, bool may_count) {
  if (have_facts_ && same_facts(header, shown_)) {
    facts_.bit_rate = header.bit_rate;
    return;
  }
  Facts next = audio_facts(header);
  // Must compare before facts_ is overwritten. The first facts set are no change.
  if (have_facts_ && may_count && facts_differ(facts_, next)) ++changes_;
  facts_ = std::move(next);
  shown_ = header;
  have_facts_ = true;
}

void AudioFrames::mark() {
  mark_ = position_;
  since_mark_ = 0;
  unit_open_ = false;
  since_mark_bytes_ = 0;
}

double AudioFrames::ticks_since_mark() const {
  if (!lpcm_) return since_mark_;
  const double bits = static_cast<double>(lpcm_->channels) * lpcm_->bits_per_sample;
  // For 2 channels of 16 bits at 48000 Hz, 1920 bytes are 480 samples, or 900 ticks.
  return since_mark_bytes_ * 8.0 * kTicksPerSecond / (bits * lpcm_->sample_rate);
}

double AudioFrames::frame_ticks() const {
  if (!lpcm_) return frame_ticks_;
  const double bits = static_cast<double>(lpcm_->channels) * lpcm_->bits_per_sample;
  // unit_bytes_ is cleared by the first bytes after a mark, not by mark() itself, so the last
  // unit's duration can still be read in between.
  return unit_bytes_ * 8.0 * kTicksPerSecond / (bits * lpcm_->sample_rate);
}

std::uint64_t AudioFrames::frames() const { return frames_; }
const Facts& AudioFrames::facts() const { return facts_; }
std::uint64_t AudioFrames::changes() const { return changes_; }

}  // namespace es
