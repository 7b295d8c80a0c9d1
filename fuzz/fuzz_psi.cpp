// libFuzzer target: program tables (src/ts) on the fuzzer's bytes. The input is read as a run
// of packets, each a control byte (bit 7: unit start, bit 6: reset before it, bits 0..5 and
// the next byte: payload length, at most 184) and then its payload, fed to one
// SectionAssembler; every section it hands over, and the whole input as one section, go to
// the PAT and PMT readers and to classify(); the whole input also goes to the program stream
// map reader, with the CRC required and ignored. Checks, on every input:
//   - each section is 3 + section_length bytes, within the limit of its table_id;
//   - a reader's answer and its reason agree, and a section read has a good CRC;
//   - what the readers give lies in the fields' ranges: 13-bit PIDs, 5-bit versions, a PAT
//     entry per 4 body bytes, languages of 0 or 3 bytes;
//   - a program stream map read lies inside the input (6 + program_stream_map_length bytes),
//     has 4 bytes at least per stream, 8-bit stream types and ids and a 5-bit version; read
//     with the CRC required its CRC is good, and ignoring the CRC refuses no map the
//     required CRC reads, and refuses for the same reason every map it refuses;
//   - classify() and file_language() give what their tables allow.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "check.h"
#include "psi/psi.h"

namespace {

using Span = std::span<const std::uint8_t>;

void check_info(const es::StreamInfo& info) {
  check(info.extension != nullptr && std::strlen(info.extension) > 0, "an extension");
  check(info.codec == es::Codec::unknown || std::strlen(es::codec_name(info.codec)) > 0,
        "codec unknown or named");
  check(info.kind == es::Kind::video || info.kind == es::Kind::audio ||
            info.kind == es::Kind::subtitle || info.kind == es::Kind::data,
        "kind of a program stream");
  check(info.codec != es::Codec::unknown || std::strcmp(info.extension, "bin") == 0, "unknown is bin");
}

void check_language(const std::string& raw) {
  check(raw.empty() || raw.size() == 3, "language of 0 or 3 bytes");
  const std::string file = psi::file_language(raw);
  check(file.empty() || file.size() == 3, "file language of 0 or 3 letters");
  for (const char c : file) check(c >= 'a' && c <= 'z', "file language lowercase letters");
}

void read_tables(Span section) {
  psi::SectionError why = psi::SectionError::none;
  const std::size_t length = section.size() >= 3 ? ((section[1] & 0x0Fu) << 8) | section[2] : 0;
  if (const std::optional<psi::Pat> pat = psi::parse_pat(section, &why)) {
    check(why == psi::SectionError::none, "PAT read has no reason");
    check(psi::section_crc_ok(section.first(3 + length)), "PAT read with a good CRC");
    check(pat->version >= 0 && pat->version < 32, "5-bit version");
    for (const auto& [program, pid] : pat->programs) {
      check(program >= 0 && program <= 0xFFFF && pid >= 0 && pid <= 0x1FFF, "PAT entry ranges");
    }
    check(pat->programs.size() * 4 + 9 == length, "a PAT entry per 4 bytes");
  } else {
    check(why != psi::SectionError::none, "a PAT refused has a reason");
  }
  if (const std::optional<psi::Pmt> pmt = psi::parse_pmt(section, &why)) {
    check(why == psi::SectionError::none, "PMT read has no reason");
    check(psi::section_crc_ok(section.first(3 + length)), "PMT read with a good CRC");
    check(pmt->pcr_pid >= 0 && pmt->pcr_pid <= 0x1FFF && pmt->version < 32, "PMT ranges");
    check(pmt->streams.size() * 5 + 13 <= length, "five bytes at least per stream");
    for (const psi::PmtStream& s : pmt->streams) {
      check(s.pid >= 0 && s.pid <= 0x1FFF && s.stream_type >= 0 && s.stream_type <= 0xFF,
            "stream ranges");
      check_language(s.language);
      check_info(psi::classify(s, pmt->registration));
      check_info(psi::classify(s));
    }
  } else {
    check(why != psi::SectionError::none, "a PMT refused has a reason");
  }
}

void read_map(Span packet) {
  psi::SectionError why = psi::SectionError::none;
  const std::optional<psi::ProgramStreamMap> strict = psi::parse_program_stream_map(packet, &why);
  const psi::SectionError strict_why = why;
  const std::optional<psi::ProgramStreamMap> loose =
      psi::parse_program_stream_map(packet, &why, psi::PsmCrc::ignore);
  check(strict.has_value() == (strict_why == psi::SectionError::none), "map answer and reason");
  check(loose.has_value() == (why == psi::SectionError::none), "map answer and reason, no CRC");
  check(!strict || loose, "ignoring the CRC refuses no map the CRC passes");
  check(loose || why == strict_why, "the same refusal without the CRC");
  check(strict_why != psi::SectionError::bad_crc || loose, "only the CRC refused");
  if (!loose) return;
  check(packet.size() >= 6, "map header inside");
  const std::size_t length = (static_cast<std::size_t>(packet[4]) << 8) | packet[5];
  check(6 + length <= packet.size() && length >= 10, "map inside the input");
  check(!strict || (strict->crc_ok && psi::crc32_mpeg2(packet.first(6 + length)) == 0),
        "map read with a good CRC");
  check(loose->crc_ok == (psi::crc32_mpeg2(packet.first(6 + length)) == 0), "crc_ok says");
  check(loose->version >= 0 && loose->version < 32, "5-bit map version");
  check(loose->streams.size() * 4 + 10 <= length, "four bytes at least per map stream");
  for (const psi::PsmStream& s : loose->streams) {
    check(s.stream_id >= 0 && s.stream_id <= 0xFF && s.stream_type >= 0 && s.stream_type <= 0xFF,
          "map stream ranges");
    check_language(s.language);
    check_info(psi::classify(s, loose->registration));
    check_info(psi::classify(s));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Span input(data, size);
  read_tables(input);
  read_map(input);

  psi::SectionAssembler assembler;
  const psi::SectionAssembler::Handler on_section = [](Span section) {
    check(section.size() >= 3 && section.size() <= psi::kMaxSectionBytes, "section size");
    const std::size_t length = ((section[1] & 0x0Fu) << 8) | section[2];
    check(section.size() == 3 + length, "section as long as its section_length");
    check(length <= (section[0] < 0x40 ? 1021u : 4093u), "section_length within its limit");
    read_tables(section);
  };
  std::size_t at = 0;
  while (at + 2 <= size) {
    const std::uint8_t control = data[at];
    const std::size_t wanted =
        ((static_cast<std::size_t>(control & 0x3F) << 8) | data[at + 1]) % 185;
    at += 2;
    const std::size_t n = std::min(wanted, size - at);
    if (control & 0x40) assembler.reset();
    assembler.feed(input.subspan(at, n), (control & 0x80) != 0, on_section);
    at += n;
  }
  return 0;
}
