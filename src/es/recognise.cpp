/*
 * Tells a stream's kind, codec and facts from its ids and its first payload bytes, and whether two
 * sets of facts contradict each other. recognise picks a branch by stream_id, and for private
 * stream 1 by substream number; the header parsers then narrow the codec and supply the facts.
 * Where no header parses, the answer falls back to what the id alone tells. Nothing is kept
 * between calls.
 */
#include "es/es.h"

#include "common/stream_ids.h"

namespace es {
namespace {

StreamInfo plain(Kind kind) { return StreamInfo{kind, Codec::unknown, "bin", {}}; }

StreamInfo audio_of(const AudioHeader& h) {
  StreamInfo info = StreamInfo::of(codec_of(h));
  info.facts = audio_facts(h);
  return info;
}

StreamInfo mpeg_video(std::span<const std::uint8_t> first) {
  const std::optional<VideoHeader> h = parse_mpeg_video(first);
  if (!h) {
    // Other video codecs are tried once no MPEG-1 or MPEG-2 header parses, since the stream_id
    // says video without saying which codec.
    const std::optional<VideoCodecHeader> other = find_video_codec(first);
    if (!other) return plain(Kind::video);
    StreamInfo info = StreamInfo::of(codec_of(*other));
    info.facts = other->facts;
    return info;
  }
  StreamInfo info = StreamInfo::of(h->mpeg2 ? Codec::mpeg2video : Codec::mpeg1video);
  info.facts = h->facts;
  return info;
}

StreamInfo mpeg_audio(std::span<const std::uint8_t> first) {
  // ADTS AAC at the start of the payload (mpegpsmux carries it on c0): its layer bits 00 are
  // reserved in MPEG audio, so only a chance match further in could take it for that.
  if (const std::optional<AudioHeader> aac = parse_adts_at_start(first)) {
    return audio_of(*aac);
  }
  const std::optional<AudioHeader> h = parse_mpeg_audio(first);
  return h ? audio_of(*h) : plain(Kind::audio);
}

StreamInfo lpcm(std::span<const std::uint8_t> lpcm_header) {
  const std::optional<LpcmFormat> format = parse_lpcm_header(lpcm_header);
  // Without a format there is no WAV header to write: the bytes go out as they are.
  if (!format) return StreamInfo{Kind::audio, Codec::pcm_dvd, "bin", {}};
  StreamInfo info = StreamInfo::of(Codec::pcm_dvd);
  info.facts = lpcm_facts(*format);
  return info;
}

StreamInfo private_substream(int substream, std::span<const std::uint8_t> first,
                             std::span<const std::uint8_t> lpcm_header) {
  if (substream >= 0x20 && substream <= 0x3F) {
    return StreamInfo::of(Codec::dvd_subtitle);
  }
  // The substream number alone settles AC-3 here, so a failed parse costs the facts and not the
  // codec; DTS below works the same way.
  if (substream >= 0x80 && substream <= 0x87) {
    const std::optional<AudioHeader> h = parse_ac3(first);
    return h ? audio_of(*h) : StreamInfo::of(Codec::ac3);
  }
  if (substream >= 0x88 && substream <= 0x8F) {
    StreamInfo info = StreamInfo::of(Codec::dts);
    if (const std::optional<AudioHeader> h = parse_dts(first)) info.facts = audio_facts(*h);
    return info;
  }
  // This range tells audio but no codec, so the stream keeps the unknown codec and the "bin"
  // extension.
  if (substream >= 0x90 && substream <= 0x9F) return plain(Kind::audio);
  if (substream >= 0xA0 && substream <= 0xA7) return lpcm(lpcm_header);
  return plain(Kind::data);
}

}  // namespace

StreamInfo recognise(int stream_id, int substream, std::span<const std::uint8_t> first,
                     std::span<const std::uint8_t> lpcm_header) {
  if (is_video_stream_id(stream_id)) return mpeg_video(first);
  if (is_audio_stream_id(stream_id)) return mpeg_audio(first);
  if (stream_id == kPrivateStream1Id) {
    // Substream 0 is a valid number, so a negative value is what marks a stream without
    // substreams.
    if (substream >= 0) return private_substream(substream, first, lpcm_header);
    const std::optional<AudioHeader> h = parse_ac3(first);
    // With no substream number to vouch for AC-3, the header must stand at the very first byte; a
    // match further in may be chance and leaves the stream as plain data.
    return h && h->offset == 0 ? audio_of(*h) : plain(Kind::data);
  }
  if (stream_id == kPaddingStreamId) return plain(Kind::padding);
  if (stream_id == kPrivateStream2Id) return plain(Kind::navigation);
  return plain(Kind::data);
}

}  // namespace es

namespace es {

// A fact that is 0 or empty on either side counts as not known and never as a difference, so a
// width of 720 against 0 agrees while 720 against 704 differs.
bool facts_differ(const Facts& a, const Facts& b) {
  auto ints = [](int x, int y) { return x != 0 && y != 0 && x != y; };
  auto texts = [](const std::string& x, const std::string& y) {
    return !x.empty() && !y.empty() && x != y;
  };
  // Cross-multiplying compares values rather than terms: 30000/1001 and 60000/2002 both give
  // 60060000 and so agree. The products are taken in 64 bits because those of two large int terms
  // would overflow an int.
  auto ratios = [](int xn, int xd, int yn, int yd) {
    return xn != 0 && xd != 0 && yn != 0 && yd != 0 &&
           static_cast<std::int64_t>(xn) * yd != static_cast<std::int64_t>(yn) * xd;
  };
  return ints(a.width, b.width) || ints(a.height, b.height) ||
         ratios(a.frame_rate_num, a.frame_rate_den, b.frame_rate_num, b.frame_rate_den) ||
         ratios(a.sar_num, a.sar_den, b.sar_num, b.sar_den) ||
         ratios(a.dar_num, a.dar_den, b.dar_num, b.dar_den) || texts(a.profile, b.profile) ||
         ints(a.sample_rate, b.sample_rate) || ints(a.channels, b.channels) ||
         texts(a.channel_layout, b.channel_layout);
}

}  // namespace es
