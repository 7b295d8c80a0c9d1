/*
 * Works out the kind, codec name and file extension of a stream from its PMT entry, tells whether
 * it is carried in sections, and normalizes language codes. classify() tries its evidence in a
 * fixed order and the first match wins: the Blu-ray table if the program is registered as such,
 * the general table, the stream's flags, then its registration. Nothing is kept between calls.
 * classify() and carries_sections() each test the program registration, and the two tests must
 * agree, or a stream could be named as one thing and read as another.
 */
#include "ts/psi.h"

namespace ts {
namespace {

using es::Kind;
using es::StreamInfo;

struct TypeEntry {
  std::uint32_t key;  // stream_type, or a registration format_identifier
  Kind kind;
  const char* codec;
  const char* extension;
};

// By stream_type, whatever the program.
constexpr TypeEntry kTypes[] = {
    {0x01, Kind::video, "mpeg1video", "m1v"}, {0x02, Kind::video, "mpeg2video", "m2v"},
    {0x03, Kind::audio, "mp2", "mp2"},        {0x04, Kind::audio, "mp2", "mp2"},
    {0x0F, Kind::audio, "aac", "aac"},        {0x10, Kind::video, "mpeg4", "m4v"},
    {0x11, Kind::audio, "aac_latm", "latm"},   {0x1B, Kind::video, "h264", "h264"},
    {0x1C, Kind::audio, "aac", "bin"},        {0x20, Kind::video, "h264", "bin"},
    {0x21, Kind::video, "jpeg2000", "bin"},   {0x24, Kind::video, "hevc", "hevc"},
    {0x33, Kind::video, "vvc", "vvc"},        {0x42, Kind::video, "cavs", "cavs"},
    {0xD1, Kind::video, "dirac", "drc"},      {0xD2, Kind::video, "avs2", "avs2"},
    {0xD4, Kind::video, "avs3", "avs3"},      {0xEA, Kind::video, "vc1", "bin"},
    {0x81, Kind::audio, "ac3", "ac3"},        {0x87, Kind::audio, "eac3", "eac3"},
    {0x8A, Kind::audio, "dts", "dts"},
    // Outside a Blu-ray program 0x86 is SCTE-35 splice information (GStreamer's mpegtsmux
    // scte-35-pid), carried in sections: data, never the first audio of a program.
    {0x86, Kind::data, "scte_35", "bin"},
};

// By stream_type in a Blu-ray program, before kTypes.
constexpr TypeEntry kBlurayTypes[] = {
    {0x80, Kind::audio, "pcm_bluray", "bin"},
    {0x82, Kind::audio, "dts", "dts"},
    {0x83, Kind::audio, "truehd", "thd"},
    {0x85, Kind::audio, "dts", "dts"},  // DTS-HD
    {0x86, Kind::audio, "dts", "dts"},  // DTS-HD Master Audio
    {0x84, Kind::audio, "eac3", "eac3"},
    {0xA1, Kind::audio, "eac3", "eac3"},
    {0xA2, Kind::audio, "dts", "dts"},
    {0x90, Kind::subtitle, "hdmv_pgs_subtitle", "pgs"},
    {0x92, Kind::subtitle, "hdmv_text_subtitle", "bin"},
};

// By the stream's registration, when neither its stream_type nor its flags tell.
constexpr TypeEntry kRegistrations[] = {
    {fourcc("HEVC"), Kind::video, "hevc", "hevc"},
    {fourcc("VC-1"), Kind::video, "vc1", "bin"},
    {fourcc("drac"), Kind::video, "dirac", "drc"},
    {fourcc("Opus"), Kind::audio, "opus", "bin"},
    {fourcc("AC-4"), Kind::audio, "ac4", "bin"},
    {fourcc("BSSD"), Kind::audio, "s302m", "bin"},
    {fourcc("KLVA"), Kind::data, "smpte_klv", "bin"},
    {fourcc("ID3 "), Kind::data, "timed_id3", "bin"},
};

// Returns the first row with the key, so an earlier row would hide a later duplicate. The result
// points into the constant table itself and stays valid; null means no row matched.
template <std::size_t N>
const TypeEntry* find(const TypeEntry (&table)[N], std::uint32_t key) {
  for (const TypeEntry& e : table) {
    if (e.key == key) return &e;
  }
  return nullptr;
}

StreamInfo info(Kind kind, const char* codec, const char* extension) {
  return StreamInfo{kind, codec, extension, {}};
}

StreamInfo info(const TypeEntry& e) { return info(e.kind, e.codec, e.extension); }

}  // namespace

StreamInfo classify(const PmtStream& stream, std::uint32_t program_registration) {
  const auto type = static_cast<std::uint32_t>(stream.stream_type);
  // Must come before kTypes, because some types change meaning: 0x86 is dts here but scte_35
  // there. A type without a Blu-ray row, such as 0x1B, falls through to the general table.
  if (program_registration == fourcc("HDMV") || program_registration == fourcc("HDPR")) {
    if (const TypeEntry* e = find(kBlurayTypes, type)) return info(*e);
  }
  if (const TypeEntry* e = find(kTypes, type)) return info(*e);
  // Returns before the flags and the registration are looked at, so neither can rename a stream
  // that carries_sections() reports as sections.
  if (type == 0x05) return info(Kind::data, nullptr, "bin");
  // Reached only when no table row fits the stream_type. The order decides when several flags are
  // set: with both ac3 and eac3, the stream is named ac3.
  if (stream.ac3) return info(Kind::audio, "ac3", "ac3");
  if (stream.eac3) return info(Kind::audio, "eac3", "eac3");
  if (stream.dts) return info(Kind::audio, "dts", "dts");
  // Never the extension of another format: a .sub is VobSub, a .sup has PG headers.
  if (stream.dvb_subtitle) return info(Kind::subtitle, "dvb_subtitle", "dvbsub");
  if (stream.teletext) return info(Kind::subtitle, "dvb_teletext", "teletext");
  if (const TypeEntry* e = find(kRegistrations, stream.registration)) return info(*e);
  // An unrecognized stream is still described, as data with a null codec, so callers must allow
  // for the null.
  return info(Kind::data, nullptr, "bin");
}

// Type 0x86 depends on the program: it gives true in general, but false under HDMV or HDPR, where
// classify() names it dts.
bool carries_sections(const PmtStream& stream, std::uint32_t program_registration) {
  const int type = stream.stream_type;
  const bool bluray =
      program_registration == fourcc("HDMV") || program_registration == fourcc("HDPR");
  return type == 0x05 || (type >= 0x0B && type <= 0x0D) || (type == 0x86 && !bluray);
}

// "ENG" becomes "eng", while "en" and "e1g" give an empty string: one bad character rejects the
// whole code. The explicit ASCII ranges keep the result independent of the locale.
std::string file_language(const std::string& raw) {
  if (raw.size() != 3) return {};
  std::string out;
  for (const char c : raw) {
    const bool upper = c >= 'A' && c <= 'Z';
    const bool lower = c >= 'a' && c <= 'z';
    if (!upper && !lower) return {};
    out += upper ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

}  // namespace ts
