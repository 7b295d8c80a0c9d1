/*
 * Names the codec of an elementary stream from its payload bytes. Video goes either through the
 * header finders, where the earliest hit wins, or through recognise; audio goes through a list of
 * parsers, and the accepted header becomes a StreamInfo with its codec and facts.
 */
#include "es/es.h"

#include "common/stream_ids.h"

namespace es {
namespace {

StreamInfo audio_info(const AudioHeader& h) {
  StreamInfo info = StreamInfo::of(codec_of(h));
  info.facts = audio_facts(h);
  return info;
}

}  // namespace

Codec codec_of(const VideoCodecHeader& header) {
  switch (header.codec) {
    case VideoCodec::h264:
      return Codec::h264;
    case VideoCodec::hevc:
      return Codec::hevc;
    case VideoCodec::mpeg4_visual:
      return Codec::mpeg4;
  }
  return Codec::unknown;
}

std::optional<VideoCodecHeader> find_video_codec(std::span<const std::uint8_t> bytes) {
  std::optional<VideoCodecHeader> best = find_mpeg4_visual(bytes);
  for (const auto find : {find_h264, find_hevc}) {
    const std::optional<VideoCodecHeader> h = find(bytes);
    // On equal offsets the strict comparison keeps the earlier finder's result.
    if (h && (!best || h->offset < best->offset)) best = h;
  }
  return best;
}

std::optional<StreamInfo> recognise_video_payload(std::span<const std::uint8_t> first) {
  StreamInfo info = recognise(kVideoStreamId, -1, first);
  if (info.codec == Codec::unknown) return std::nullopt;
  return info;
}

std::optional<StreamInfo> recognise_audio_payload(std::span<const std::uint8_t> first) {
  for (const auto parse : {parse_adts, parse_latm, parse_ac3, parse_dts, parse_mpeg_audio}) {
    const std::optional<AudioHeader> h = parse(first);
    // A header found further in does not count, and the next parser gets its turn; list order
    // settles double matches.
    if (h && h->offset == 0) return audio_info(*h);
  }
  return std::nullopt;
}

}  // namespace es
