#pragma once

// The program tables of a transport stream: the sections carried on a table PID put back
// together from the packets' payloads, their CRC, the program association table (PID 0), a
// program's map table, and what each stream of a program holds; and the program stream map
// of a program stream, whose stream entries, descriptors and CRC are those of the map table.
// Pure code over bytes: no I/O. Every reader stays inside the span it is given, whatever the
// bytes are; the assembler's memory is bounded by the largest section (4096 bytes).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "es/es.h"

namespace psi {

// CRC-32 as tables carry it: polynomial 0x04c11db7, register starting at 0xffffffff, bits
// most significant first, no final inversion. Over a whole section, its CRC_32 field
// included, it is 0. Over the nine bytes "123456789" it is 0x0376e6e7.
std::uint32_t crc32_mpeg2(std::span<const std::uint8_t> bytes);

// True when `section` (header through CRC_32) has at least the 4 CRC bytes and its CRC over
// the whole is 0.
bool section_crc_ok(std::span<const std::uint8_t> section);

// The longest section: 3 header bytes and a section_length of at most 4093.
inline constexpr std::size_t kMaxSectionBytes = 4096;

// Puts the sections of one table PID back together from the payloads of its packets, one
// assembler per PID. A section starts with
//
//   table_id(8) section_syntax_indicator(1) private_indicator(1) reserved(2)
//   section_length(12)
//
// and is 3 + section_length bytes long. section_length may be at most 1021 for table_ids
// 0x00-0x3f (the first two bits of the field are 00) and 4093 for the others (private
// tables); a longer one is damage, and the section is dropped with the rest of its packet.
class SectionAssembler {
 public:
  // Called with each complete section, header through its last byte (CRC_32 included). The
  // span is valid only during the call.
  using Handler = std::function<void(std::span<const std::uint8_t> section)>;

  // `payload` is what follows the packet header and adaptation field of one packet of this
  // PID; `unit_start` is its payload_unit_start_indicator.
  //
  // With `unit_start`, the first byte is the pointer_field: that many bytes finish the
  // section in progress, and a new section starts right after them; more sections may follow
  // it, and a 0xff where a table_id would be is stuffing, which ends the packet. Without
  // `unit_start` no section starts in the packet: the payload continues the section in
  // progress and what follows its end is stuffing (and with no section in progress, the
  // assembler waits for a unit start).
  //
  // Damage drops a section, never more than the packet it is found in: a pointer_field past
  // the payload's end drops the payload and the section in progress; a section in progress
  // that the bytes before the pointer do not finish is dropped; and the bytes before the
  // pointer never start a section.
  void feed(std::span<const std::uint8_t> payload, bool unit_start, const Handler& on_section);

  // Drops a partial section: the caller's answer to a continuity_counter jump on the PID.
  void reset();

  // True while a section has started and is not complete.
  bool in_section() const { return active_; }

  // Sections dropped for a section_length over the table_id's limit, and the last such length.
  std::uint64_t too_long() const { return too_long_; }
  std::size_t too_long_length() const { return too_long_length_; }

 private:
  // Appends bytes to the section in progress until it is complete (then hands it over) or
  // the bytes run out; returns the bytes not used.
  std::span<const std::uint8_t> continue_section(std::span<const std::uint8_t> bytes,
                                                 const Handler& on_section);

  std::vector<std::uint8_t> buffer_;
  std::size_t wanted_ = 0;  // the section's whole length once its header is in, else 0
  bool active_ = false;
  std::uint64_t too_long_ = 0;
  std::size_t too_long_length_ = 0;
};

// Why a table reader refused a section.
enum class SectionError {
  none,
  // Fewer bytes than section_length says, or a section_length too short for the table's
  // fixed fields.
  bad_length,
  wrong_table,    // another table_id (another table sharing the PID)
  not_long_form,  // section_syntax_indicator 0: no version, no CRC
  bad_crc,
  // A loop or a length inside the table runs past the section's end, or a loop ends inside an
  // entry.
  bad_body,
};

// The readers below check, in this order: that `section` holds 3 + section_length bytes
// (further bytes are ignored), the table_id, section_syntax_indicator 1, the CRC, and then the
// table's own lengths. Each returns nullopt when one of these fails and, when `why` is given,
// stores the reason there (SectionError::none when the section was read).

// Program association table, table_id 0x00:
//
//   table_id(8)=0x00 1 0 reserved(2) section_length(12) | transport_stream_id(16) |
//   reserved(2) version_number(5) current_next_indicator(1) | section_number(8) |
//   last_section_number(8) | { program_number(16) reserved(3) PID(13) }... | CRC_32(32)
//
// The entries must fill the space between the header and the CRC exactly.
struct Pat {
  int transport_stream_id = 0;
  int version = 0;
  bool current_next = false;
  int section_number = 0;  // a large PAT comes in several sections, 0..last_section_number
  int last_section_number = 0;
  // program_number and the PID of its map table; program 0 gives the network PID instead.
  std::vector<std::pair<int, int>> programs;
};
std::optional<Pat> parse_pat(std::span<const std::uint8_t> section, SectionError* why = nullptr);

// A descriptor loop is a run of
//
//   descriptor_tag(8) descriptor_length(8) | descriptor_length bytes
//
// Inside a loop a descriptor that runs past the loop's end ends the reading of the loop, and
// what was read before it stays.
//
// One elementary stream of a program, from its entry in the map table and its descriptors.
struct PmtStream {
  int stream_type = 0;
  int pid = 0;
  // The three bytes of the language code of the first ISO 639 language descriptor (tag 0x0a)
  // with at least three bytes, exactly as carried (they need not be letters); without one, of
  // the first entry of the first teletext (0x56) or subtitling (0x59) descriptor; empty when
  // there is none. See file_language().
  std::string language;
  bool ac3 = false;           // descriptor 0x6a, registration "AC-3", or stream_type 0x81
  bool eac3 = false;          // descriptor 0x7a, registration "EAC3", or stream_type 0x87
  bool dts = false;           // descriptor 0x7b, or registration "DTS1", "DTS2" or "DTS3"
  bool dvb_subtitle = false;  // subtitling descriptor 0x59
  bool teletext = false;      // teletext descriptor 0x56
  // format_identifier of the first registration descriptor (tag 0x05, at least 4 bytes), the
  // four characters big-endian ("AC-3" = 0x41432d33); 0 when there is none.
  std::uint32_t registration = 0;
};

// Program map table, table_id 0x02:
//
//   table_id(8)=0x02 1 0 reserved(2) section_length(12) | program_number(16) |
//   reserved(2) version_number(5) current_next_indicator(1) | section_number(8) |
//   last_section_number(8) | reserved(3) PCR_PID(13) | reserved(4) program_info_length(12) |
//   program descriptors (program_info_length bytes) |
//   { stream_type(8) reserved(3) elementary_PID(13) reserved(4) ES_info_length(12) |
//     stream descriptors (ES_info_length bytes) }... | CRC_32(32)
//
// program_info_length and each ES_info_length must stay inside the section, and the stream
// entries must fill the space up to the CRC exactly (else SectionError::bad_body).
struct Pmt {
  int program_number = 0;
  int version = 0;
  bool current_next = false;
  int pcr_pid = 0;  // 0x1fff: the program has no clock reference
  // format_identifier of the first registration descriptor among the program descriptors
  // ("HDMV" = 0x48444d56 on Blu-ray), 0 when none; see classify().
  std::uint32_t registration = 0;
  std::vector<PmtStream> streams;
};
std::optional<Pmt> parse_pmt(std::span<const std::uint8_t> section, SectionError* why = nullptr);

// Four characters as a registration format_identifier: fourcc("AC-3") = 0x41432d33.
constexpr std::uint32_t fourcc(const char (&c)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(c[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(c[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(c[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(c[3]));
}

// What a stream of a program holds, by its stream_type and descriptors, as ffprobe names it;
// the facts are left empty (they come from the payload: es::recognise and the parsers).
// `program_registration` is Pmt::registration.
//
//   0x01 video mpeg1video m1v      0x02 video mpeg2video m2v  (ffmpeg's muxer writes 0x02 for
//                                  MPEG-1 video too: the sequence header tells, see
//                                  es::parse_mpeg_video)
//   0x03, 0x04 audio mp2 mp2       (the layer of the first frame tells mp1/mp2/mp3:
//                                  es::parse_mpeg_audio)
//   0x0f audio aac aac (ADTS)      0x11 audio aac_latm latm   0x1c audio aac bin (no framing)
//   0x10 video mpeg4 m4v           0x1b video h264 h264       0x20 video h264 bin (MVC view)
//   0x21 video jpeg2000 bin        0x24 video hevc hevc       0x33 video vvc vvc
//   0x42 video cavs cavs           0xd1 video dirac drc       0xd2 video avs2 avs2
//   0xd4 video avs3 avs3           0xea video vc1 bin
//   0x81 audio ac3 ac3             0x87 audio eac3 eac3       0x8a audio dts dts
//   0x86 data scte_35 bin (SCTE-35 splice information, sections)
//   With program_registration "HDMV" or "HDPR" (Blu-ray), first: 0x80 audio pcm_bluray bin,
//   0x82, 0x85 and 0x86 audio dts dts (DTS, DTS-HD, DTS-HD Master Audio), 0x83 audio truehd thd, 0x84 and 0xa1 audio eac3 eac3, 0xa2 audio dts dts, 0x90 subtitle
//   hdmv_pgs_subtitle pgs (the segments as carried, without the PG headers of a .sup file), 0x92 subtitle hdmv_text_subtitle bin.
//   0x05 (private sections, not PES): data, nullptr, bin.
//   0x06 and any other stream_type, by the flags, the first that holds:
//     ac3 audio ac3 ac3; eac3 audio eac3 eac3; dts audio dts dts;
//     dvb_subtitle subtitle dvb_subtitle dvbsub; teletext subtitle dvb_teletext teletext;
//   then by the stream's registration: "HEVC" video hevc hevc, "VC-1" video vc1 bin, "drac"
//   video dirac drc, "Opus" audio opus bin, "AC-4" audio ac4 bin, "BSSD" audio s302m bin,
//   "KLVA" data smpte_klv bin, "ID3 " data timed_id3 bin;
//   and else data, nullptr, bin.
es::StreamInfo classify(const PmtStream& stream, std::uint32_t program_registration = 0);

// ---- program stream map -----------------------------------------------------------------
//
// The map a program stream may carry in a packet of stream_id 0xbc, the whole packet:
//
//   packet_start_code_prefix(24)=000001 map_stream_id(8)=0xbc program_stream_map_length(16) |
//   current_next_indicator(1) single_extension_stream_flag(1) reserved(1)
//   program_stream_map_version(5) | reserved(7) marker_bit(1) |
//   program_stream_info_length(16) | program descriptors |
//   elementary_stream_map_length(16) |
//   { stream_type(8) elementary_stream_id(8) elementary_stream_info_length(16) |
//     stream descriptors }... | CRC_32(32)
//
// The CRC_32 is the one of crc32_mpeg2() over the whole packet, start code included: over
// all 6 + program_stream_map_length bytes it is 0.

// One elementary stream of the map. Its descriptors are read as those of a PMT entry (the
// language, the flags and the registration mean the same), so that classify() names it; `pid`
// is unused.
struct PsmStream : PmtStream {
  int stream_id = 0;  // elementary_stream_id: 0xe0 for the first video stream, 0xc0, 0xbd...
};

struct ProgramStreamMap {
  int version = 0;  // program_stream_map_version, 5 bits
  bool current_next = false;
  bool single_extension_stream = false;  // single_extension_stream_flag
  // format_identifier of the first registration descriptor among the program descriptors, 0
  // when none (as Pmt::registration).
  std::uint32_t registration = 0;
  bool crc_ok = false;  // false only when read with PsmCrc::ignore and the CRC failed
  std::vector<PsmStream> streams;
};

// What the reader does with a map whose lengths all agree but whose CRC does not.
//   require: refuse it (SectionError::bad_crc). GStreamer's mpegpsmux, the one muxer at hand
//            that writes a map (ffmpeg's mpeg, vob, dvd and svcd muxers write none), writes
//            a right CRC; and the damage the CRC catches while the lengths still agree is a
//            changed stream_type or stream id, which would name a whole stream wrongly.
//   ignore:  read it all the same, with crc_ok false: for a caller that would rather take a
//            map from a muxer that leaves the CRC wrong or zero.
enum class PsmCrc { require, ignore };

// Reads the map in `packet`, which begins with its start code 00 00 01 bc; bytes past its
// 6 + program_stream_map_length are ignored. Checks, in this order:
//   - bad_length: fewer bytes than that, or a program_stream_map_length below 10 (the two
//     flag bytes, the two length fields and the CRC);
//   - wrong_table: another start code than 00 00 01 bc;
//   - bad_body: program_stream_info_length or elementary_stream_map_length running past the
//     CRC, a stream entry cut by the end of elementary_stream_map_length or its
//     elementary_stream_info_length running past it (the entries must fill it exactly);
//     bytes between the end of the entries and the CRC are ignored;
//   - bad_crc, with PsmCrc::require.
// Inside each descriptor loop, a descriptor that runs past the loop's end ends the loop
// (as in the map table). Returns nullopt on a refusal and, when `why` is given, stores the
// reason there (SectionError::none when the map was read).
std::optional<ProgramStreamMap> parse_program_stream_map(std::span<const std::uint8_t> packet,
                                                         SectionError* why = nullptr,
                                                         PsmCrc crc = PsmCrc::require);

// A stream of a program stream map is classified as a PMT entry (classify() above), with
// ProgramStreamMap::registration for the program's: stream_type 0x1b is h264, 0x0f aac...

// True for a stream carried in sections rather than PES packets: stream_type 0x05 (private
// sections), 0x0b-0x0d (DSM-CC), and 0x86 outside a Blu-ray program (SCTE-35).
bool carries_sections(const PmtStream& stream, std::uint32_t program_registration = 0);

// The language of a stream as it may go into a file name: `raw` lowercased when it is exactly
// three ASCII letters ("Ger" -> "ger"), else empty ("e/g", "\x01ab", "", "engl").
std::string file_language(const std::string& raw);

}  // namespace psi
