#pragma once

#include <cstdint>

// The codecs the tool names, in one table: each with ffprobe's name for it, the extension of
// a file that holds its stream as it is, its kind, and the reader that tells it (and its
// facts) from a stream's first bytes. Recognition, the tables' classification, the router
// and the outputs all take their names from here.
namespace es {

enum class Kind { video, audio, subtitle, data, padding, navigation };

// "video", "audio", "subtitle", "data", "padding", "navigation".
const char* kind_name(Kind kind);

enum class Codec : std::uint8_t {
  unknown,
  // video
  mpeg1video, mpeg2video, h264, hevc, mpeg4, vvc, cavs, dirac, avs2, avs3, vc1, jpeg2000,
  // audio
  mp1, mp2, mp3, aac, aac_latm, ac3, eac3, dts, truehd, pcm_dvd, pcm_bluray, opus, ac4, s302m,
  // subtitles
  dvd_subtitle, dvb_subtitle, dvb_teletext, hdmv_pgs_subtitle, hdmv_text_subtitle,
  // data
  scte_35, smpte_klv, timed_id3,
};

// The recogniser that reads a codec's stream from its first bytes. A family's reader tells
// its members apart: MPEG-1 from MPEG-2 video, the MPEG audio layer, AC-3 from E-AC-3.
enum class Reader : std::uint8_t {
  none,        // nothing reads it here (its container's word is all)
  mpeg_video,  // sequence header and extension (parse_mpeg_video)
  mpeg_audio,  // MPEG audio frame header (parse_mpeg_audio)
  ac3,         // AC-3 and E-AC-3 sync frames (parse_ac3)
  dts,         // DTS core frames (parse_dts)
  aac,         // ADTS or LATM frames (recognise_audio_payload)
};

struct CodecEntry {
  Codec codec;
  const char* name;       // ffprobe's codec_name; nullptr for Codec::unknown
  const char* extension;  // without the dot; "bin" where no format names the bare stream
  Kind kind;
  Reader reader;
};

// The entry of `codec`; every Codec has one.
const CodecEntry& codec_entry(Codec codec);
inline const char* codec_name(Codec codec) { return codec_entry(codec).name; }

// True when a stream's first bytes tell `told` apart from `seen` better than a table does:
// both are of the MPEG video, the MPEG audio or the AC-3 family. Otherwise the codecs must be
// the same.
bool same_family(Codec told, Codec seen);

}  // namespace es
