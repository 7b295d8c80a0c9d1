/*
 * Holds one constant table of codecs and answers lookups from it. codec_entry() uses the
 * enumerator's value as the index, so the table must follow the order of Codec, which a
 * compile-time check enforces. same_family() builds on that lookup and compares the readers of two
 * entries, while kind_name() is a plain mapping that does not touch the table.
 */
#include "es/codec.h"

#include <array>

namespace es {
namespace {

// A new codec needs its row at the same place as its enumerator, or the build stops at the
// static_assert below.
constexpr CodecEntry kCodecs[] = {
    {Codec::unknown, nullptr, "bin", Kind::data, Reader::none},
    {Codec::mpeg1video, "mpeg1video", "m1v", Kind::video, Reader::mpeg_video},
    {Codec::mpeg2video, "mpeg2video", "m2v", Kind::video, Reader::mpeg_video},
    {Codec::h264, "h264", "h264", Kind::video, Reader::none},
    {Codec::hevc, "hevc", "hevc", Kind::video, Reader::none},
    {Codec::mpeg4, "mpeg4", "m4v", Kind::video, Reader::none},
    {Codec::vvc, "vvc", "vvc", Kind::video, Reader::none},
    {Codec::cavs, "cavs", "cavs", Kind::video, Reader::none},
    {Codec::dirac, "dirac", "drc", Kind::video, Reader::none},
    {Codec::avs2, "avs2", "avs2", Kind::video, Reader::none},
    {Codec::avs3, "avs3", "avs3", Kind::video, Reader::none},
    {Codec::vc1, "vc1", "bin", Kind::video, Reader::none},
    {Codec::jpeg2000, "jpeg2000", "bin", Kind::video, Reader::none},
    {Codec::mp1, "mp1", "mp1", Kind::audio, Reader::mpeg_audio},
    {Codec::mp2, "mp2", "mp2", Kind::audio, Reader::mpeg_audio},
    {Codec::mp3, "mp3", "mp3", Kind::audio, Reader::mpeg_audio},
    {Codec::aac, "aac", "aac", Kind::audio, Reader::aac},
    // A LOAS stream, as ffmpeg's latm muxer writes it.
    {Codec::aac_latm, "aac_latm", "latm", Kind::audio, Reader::aac},
    {Codec::ac3, "ac3", "ac3", Kind::audio, Reader::ac3},
    {Codec::eac3, "eac3", "eac3", Kind::audio, Reader::ac3},
    {Codec::dts, "dts", "dts", Kind::audio, Reader::dts},
    {Codec::truehd, "truehd", "thd", Kind::audio, Reader::none},
    // DVD LPCM goes out as WAV (the outputs convert it) when its format is known.
    {Codec::pcm_dvd, "pcm_dvd", "wav", Kind::audio, Reader::none},
    {Codec::pcm_bluray, "pcm_bluray", "bin", Kind::audio, Reader::none},
    {Codec::opus, "opus", "bin", Kind::audio, Reader::none},
    {Codec::ac4, "ac4", "bin", Kind::audio, Reader::none},
    {Codec::s302m, "s302m", "bin", Kind::audio, Reader::none},
    // Never the extension of another format: a .sub is VobSub, a .sup has PG headers.
    {Codec::dvd_subtitle, "dvd_subtitle", "sub", Kind::subtitle, Reader::none},
    {Codec::dvb_subtitle, "dvb_subtitle", "dvbsub", Kind::subtitle, Reader::none},
    {Codec::dvb_teletext, "dvb_teletext", "teletext", Kind::subtitle, Reader::none},
    {Codec::hdmv_pgs_subtitle, "hdmv_pgs_subtitle", "sup", Kind::subtitle, Reader::none},
    {Codec::hdmv_text_subtitle, "hdmv_text_subtitle", "bin", Kind::subtitle, Reader::none},
    {Codec::scte_35, "scte_35", "bin", Kind::data, Reader::none},
    {Codec::smpte_klv, "smpte_klv", "bin", Kind::data, Reader::none},
    {Codec::timed_id3, "timed_id3", "bin", Kind::data, Reader::none},
};

// The table is in the order of the enumeration, one entry each.
constexpr bool in_order() {
  for (std::size_t i = 0; i < std::size(kCodecs); ++i) {
    if (static_cast<std::size_t>(kCodecs[i].codec) != i) return false;
  }
  // Catches rows missing at the end, which the loop cannot see. It relies on timed_id3 being the
  // last enumerator: a codec added after it must be named here instead.
  return static_cast<std::size_t>(Codec::timed_id3) + 1 == std::size(kCodecs);
}
static_assert(in_order());

}  // namespace

// There is no range check, so the value must be a real enumerator. The reference is to static
// storage and stays valid for the whole run.
const CodecEntry& codec_entry(Codec codec) { return kCodecs[static_cast<std::size_t>(codec)]; }

bool same_family(Codec told, Codec seen) {
  const Reader reader = codec_entry(told).reader;
  // Only these readers are compared as families. Reader::none is shared by unrelated codecs such
  // as h264 and hevc, and Reader::aac by aac and aac_latm, so those pairs must not match through
  // their reader. For example, mp2 against mp3 is true, and ac3 against dts is false.
  if (reader == Reader::mpeg_video || reader == Reader::mpeg_audio || reader == Reader::ac3) {
    return reader == codec_entry(seen).reader;
  }
  return told == seen;
}

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::video:
      return "video";
    case Kind::audio:
      return "audio";
    case Kind::subtitle:
      return "subtitle";
    case Kind::data:
      return "data";
    case Kind::padding:
      return "padding";
    case Kind::navigation:
      return "navigation";
  }
  // Reached only by a value that is no enumerator. With no default label in the switch, compilers
  // can warn when a new Kind lacks its case.
  return "data";
}

}  // namespace es
