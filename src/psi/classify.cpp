#include "psi/psi.h"

namespace psi {
namespace {

using es::Codec;
using es::Kind;
using es::StreamInfo;

struct TypeEntry {
  std::uint32_t key;  // stream_type, or a registration format_identifier
  Codec codec;        // with its kind and its extension
  const char* extension = nullptr;  // when not the codec's: the payload is not its bare stream
};

// By stream_type, whatever the program.
constexpr TypeEntry kTypes[] = {
    {0x01, Codec::mpeg1video}, {0x02, Codec::mpeg2video}, {0x03, Codec::mp2},
    {0x04, Codec::mp2},        {0x0F, Codec::aac},        {0x10, Codec::mpeg4},
    {0x11, Codec::aac_latm},   {0x1B, Codec::h264},
    {0x1C, Codec::aac, "bin"},   // MPEG-4 audio without ADTS or LATM framing
    {0x20, Codec::h264, "bin"},  // an MVC sub-bitstream
    {0x21, Codec::jpeg2000},   {0x24, Codec::hevc},       {0x33, Codec::vvc},
    {0x42, Codec::cavs},       {0xD1, Codec::dirac},      {0xD2, Codec::avs2},
    {0xD4, Codec::avs3},       {0xEA, Codec::vc1},        {0x81, Codec::ac3},
    {0x87, Codec::eac3},       {0x8A, Codec::dts},
    // Outside a Blu-ray program 0x86 is SCTE-35 splice information (GStreamer's mpegtsmux
    // scte-35-pid), carried in sections: data, never the first audio of a program.
    {0x86, Codec::scte_35},
};

// By stream_type in a Blu-ray program, before kTypes.
constexpr TypeEntry kBlurayTypes[] = {
    {0x80, Codec::pcm_bluray},
    {0x82, Codec::dts},
    {0x83, Codec::truehd},
    {0x85, Codec::dts},  // DTS-HD
    {0x86, Codec::dts},  // DTS-HD Master Audio
    {0x84, Codec::eac3},
    {0xA1, Codec::eac3},
    {0xA2, Codec::dts},
    {0x90, Codec::hdmv_pgs_subtitle},
    {0x92, Codec::hdmv_text_subtitle},
};

// By the stream's registration, when neither its stream_type nor its flags tell.
constexpr TypeEntry kRegistrations[] = {
    {fourcc("HEVC"), Codec::hevc},   {fourcc("VC-1"), Codec::vc1},
    {fourcc("drac"), Codec::dirac},  {fourcc("Opus"), Codec::opus},
    {fourcc("AC-4"), Codec::ac4},    {fourcc("BSSD"), Codec::s302m},
    {fourcc("KLVA"), Codec::smpte_klv}, {fourcc("ID3 "), Codec::timed_id3},
};

template <std::size_t N>
const TypeEntry* find(const TypeEntry (&table)[N], std::uint32_t key) {
  for (const TypeEntry& e : table) {
    if (e.key == key) return &e;
  }
  return nullptr;
}

StreamInfo info(const TypeEntry& e) {
  StreamInfo info = StreamInfo::of(e.codec);
  if (e.extension != nullptr) info.extension = e.extension;
  return info;
}

}  // namespace

StreamInfo classify(const PmtStream& stream, std::uint32_t program_registration) {
  const auto type = static_cast<std::uint32_t>(stream.stream_type);
  if (program_registration == fourcc("HDMV") || program_registration == fourcc("HDPR")) {
    if (const TypeEntry* e = find(kBlurayTypes, type)) return info(*e);
  }
  if (const TypeEntry* e = find(kTypes, type)) return info(*e);
  if (type == 0x05) return StreamInfo{};
  if (stream.ac3) return StreamInfo::of(Codec::ac3);
  if (stream.eac3) return StreamInfo::of(Codec::eac3);
  if (stream.dts) return StreamInfo::of(Codec::dts);
  if (stream.dvb_subtitle) return StreamInfo::of(Codec::dvb_subtitle);
  if (stream.teletext) return StreamInfo::of(Codec::dvb_teletext);
  if (const TypeEntry* e = find(kRegistrations, stream.registration)) return info(*e);
  return StreamInfo{};
}

bool carries_sections(const PmtStream& stream, std::uint32_t program_registration) {
  const int type = stream.stream_type;
  const bool bluray =
      program_registration == fourcc("HDMV") || program_registration == fourcc("HDPR");
  return type == 0x05 || (type >= 0x0B && type <= 0x0D) || (type == 0x86 && !bluray);
}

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

}  // namespace psi
