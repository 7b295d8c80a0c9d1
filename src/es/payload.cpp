#include "es/es.h"

#include "common/stream_ids.h"

namespace es {
namespace {

StreamInfo audio_info(const AudioHeader& h) {
  StreamInfo info{Kind::audio, codec_name(h), audio_extension(h), {}};
  info.facts.sample_rate = h.sample_rate;
  info.facts.channels = h.channels;
  info.facts.bit_rate = h.bit_rate;
  return info;
}

}  // namespace

namespace {

struct VideoNames {
  VideoCodec codec;
  const char* name;       // ffprobe's
  const char* extension;
};
constexpr VideoNames kVideoNames[] = {{VideoCodec::h264, "h264", "h264"},
                                      {VideoCodec::hevc, "hevc", "hevc"},
                                      {VideoCodec::mpeg4_visual, "mpeg4", "m4v"}};

const VideoNames* names_of(VideoCodec codec) {
  for (const VideoNames& n : kVideoNames) {
    if (n.codec == codec) return &n;
  }
  return nullptr;
}

}  // namespace

const char* codec_name(const VideoCodecHeader& header) {
  const VideoNames* n = names_of(header.codec);
  return n != nullptr ? n->name : nullptr;
}

const char* video_extension(const VideoCodecHeader& header) {
  const VideoNames* n = names_of(header.codec);
  return n != nullptr ? n->extension : "bin";
}

const char* audio_extension(const AudioHeader& header) {
  return header.format == AudioFormat::aac_latm ? "latm" : codec_name(header);
}

std::optional<VideoCodecHeader> find_video_codec(std::span<const std::uint8_t> bytes) {
  std::optional<VideoCodecHeader> best = find_mpeg4_visual(bytes);
  for (const auto find : {find_h264, find_hevc}) {
    const std::optional<VideoCodecHeader> h = find(bytes);
    if (h && (!best || h->offset < best->offset)) best = h;
  }
  return best;
}

std::optional<StreamInfo> recognise_video_payload(std::span<const std::uint8_t> first) {
  StreamInfo info = recognise(kVideoStreamId, -1, first);
  if (info.codec == nullptr) return std::nullopt;
  return info;
}

std::optional<StreamInfo> recognise_audio_payload(std::span<const std::uint8_t> first) {
  for (const auto parse : {parse_adts, parse_latm, parse_ac3, parse_dts, parse_mpeg_audio}) {
    const std::optional<AudioHeader> h = parse(first);
    if (h && h->offset == 0) return audio_info(*h);
  }
  return std::nullopt;
}

}  // namespace es
