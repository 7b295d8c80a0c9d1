/*
 * Turns the bytes of a PAT section, a PMT section or a program stream map packet into the structs
 * of psi.h, or refuses them with a reason. The two section parsers share one header check, which
 * also cuts the bytes down to the body between header and CRC; the program stream map has a layout
 * of its own and is checked separately. Each parser then tests a length against the bytes left
 * before it slices by it. The PMT and the program stream map both pass their streams' descriptors
 * through the same reader, so language, flags and registration come out alike. No state is kept
 * between calls.
 */
#include "psi/psi.h"

#include "common/bytes.h"

namespace psi {
namespace {

using Span = std::span<const std::uint8_t>;

constexpr std::size_t kLongHeaderBytes = 8;  // table_id .. last_section_number
constexpr std::size_t kCrcBytes = 4;

// Callers establish that the bytes at `at` exist before using this or the helpers built on it.
int u16(Span b, std::size_t at) { return load_be16(b, at); }
int pid_at(Span b, std::size_t at) { return u16(b, at) & 0x1FFF; }
std::size_t length12_at(Span b, std::size_t at) {
  return static_cast<std::size_t>(u16(b, at) & 0x0FFF);
}
std::uint32_t u32(Span b, std::size_t at) { return load_be32(b, at); }

struct LongHeader {
  int id = 0;  // transport_stream_id, program_number, ...
  int version = 0;
  bool current_next = false;
  int section_number = 0;
  int last_section_number = 0;
  Span body;  // between the header and the CRC
};

// Returns false so that read_long_header can store the reason and refuse in one statement; a null
// `why` is allowed.
bool fail(SectionError* why, SectionError error) {
  if (why) *why = error;
  return false;
}

// The checks every long-form table shares; `min_body` is the table's fixed fields after the
// header.
bool read_long_header(Span section, int table_id, std::size_t min_body, LongHeader& h,
                      SectionError* why) {
  if (section.size() < 3) return fail(why, SectionError::bad_length);
  const std::size_t whole = 3 + length12_at(section, 1);
  // The lower bound keeps the body's size from wrapping below zero and guarantees `min_body` bytes
  // in it. For a PAT it is 8 + 0 + 4 = 12 bytes in all, for a PMT 8 + 4 + 4 = 16.
  if (section.size() < whole || whole < kLongHeaderBytes + min_body + kCrcBytes) {
    return fail(why, SectionError::bad_length);
  }
  // Bytes after the section must go before the CRC is taken, which covers exactly the section.
  section = section.first(whole);
  if (section[0] != table_id) return fail(why, SectionError::wrong_table);
  if ((section[1] & 0x80) == 0) return fail(why, SectionError::not_long_form);
  if (!section_crc_ok(section)) return fail(why, SectionError::bad_crc);
  h.id = u16(section, 3);
  // The version sits between two reserved bits and the current_next bit: 0xC3 gives version 1 with
  // current_next set.
  h.version = (section[5] >> 1) & 0x1F;
  h.current_next = (section[5] & 0x01) != 0;
  h.section_number = section[6];
  h.last_section_number = section[7];
  h.body = section.subspan(kLongHeaderBytes, whole - kLongHeaderBytes - kCrcBytes);
  return true;
}

// Calls on_descriptor(tag, contents) for each descriptor of a loop, up to one that runs past
// the loop's end.
template <class OnDescriptor>
void for_each_descriptor(Span loop, OnDescriptor on_descriptor) {
  while (loop.size() >= 2) {
    const std::size_t length = loop[1];
    // The loop condition leaves at least 2 bytes here, so the subtraction cannot wrap. A single
    // byte left over at the end of a loop is ignored.
    if (length > loop.size() - 2) return;
    on_descriptor(loop[0], loop.subspan(2, length));
    loop = loop.subspan(2 + length);
  }
}

bool one_of(std::uint32_t id, std::initializer_list<std::uint32_t> ids) {
  for (const std::uint32_t i : ids) {
    if (i == id) return true;
  }
  return false;
}

PmtStream read_stream(int stream_type, int pid, Span descriptors) {
  PmtStream s;
  s.stream_type = stream_type;
  s.pid = pid;
  bool have_language = false;
  bool have_registration = false;
  for_each_descriptor(descriptors, [&](std::uint8_t tag, Span d) {
    switch (tag) {
      case 0x05:
        // A separate flag marks the first registration, since an identifier of 0 would look the
        // same as none.
        if (d.size() >= 4 && !have_registration) {
          s.registration = u32(d, 0);
          have_registration = true;
        }
        break;
      case 0x0A:
        if (d.size() >= 3 && !have_language) {
          // Before or after a subtitling descriptor, the ISO 639 descriptor's language wins.
          s.language.assign(d.begin(), d.begin() + 3);
          have_language = true;
        }
        break;
      // The teletext descriptor's entries are { ISO_639_language_code(24) teletext_type(5)
      // magazine(3) page(8) }, the subtitling descriptor's { ISO_639_language_code(24)
      // subtitling_type(8) composition_page_id(16) ancillary_page_id(16) }: the first entry's
      // language stands when no ISO 639 descriptor gives one.
      case 0x56:
      case 0x59:
        (tag == 0x56 ? s.teletext : s.dvb_subtitle) = true;
        // The empty test keeps both an ISO 639 language already read and that of an earlier
        // teletext or subtitling descriptor. have_language stays false, so an ISO 639 descriptor
        // that comes later still replaces this one.
        if (d.size() >= 3 && s.language.empty()) s.language.assign(d.begin(), d.begin() + 3);
        break;
      case 0x6A:
        s.ac3 = true;
        break;
      case 0x7A:
        s.eac3 = true;
        break;
      case 0x7B:
        s.dts = true;
        break;
      default:
        break;
    }
  });
  // Done after the loop, when the registration is settled; only the first registration descriptor
  // can set these flags.
  if (stream_type == 0x81 || s.registration == fourcc("AC-3")) s.ac3 = true;
  if (stream_type == 0x87 || s.registration == fourcc("EAC3")) s.eac3 = true;
  if (one_of(s.registration, {fourcc("DTS1"), fourcc("DTS2"), fourcc("DTS3")})) s.dts = true;
  return s;
}

}  // namespace

std::optional<Pat> parse_pat(Span section, SectionError* why) {
  LongHeader h;
  if (!read_long_header(section, 0x00, 0, h, why)) return std::nullopt;
  // An empty body passes and gives a PAT without programs.
  if (h.body.size() % 4 != 0) {
    fail(why, SectionError::bad_body);
    return std::nullopt;
  }
  Pat pat;
  pat.transport_stream_id = h.id;
  pat.version = h.version;
  pat.current_next = h.current_next;
  pat.section_number = h.section_number;
  pat.last_section_number = h.last_section_number;
  for (std::size_t at = 0; at < h.body.size(); at += 4) {
    // The bytes 00 01 E1 00 give program 1 with PID 0x100: the mask removes the three reserved
    // bits.
    pat.programs.emplace_back(u16(h.body, at), pid_at(h.body, at + 2));
  }
  if (why) *why = SectionError::none;
  return pat;
}

std::optional<Pmt> parse_pmt(Span section, SectionError* why) {
  LongHeader h;
  // The 4 bytes asked for are PCR_PID and program_info_length, so the fixed reads below need no
  // check of their own.
  if (!read_long_header(section, 0x02, 4, h, why)) return std::nullopt;
  Pmt pmt;
  pmt.program_number = h.id;
  pmt.version = h.version;
  pmt.current_next = h.current_next;
  pmt.pcr_pid = pid_at(h.body, 0);
  const std::size_t program_info_length = length12_at(h.body, 2);
  Span rest = h.body.subspan(4);
  if (program_info_length > rest.size()) {
    fail(why, SectionError::bad_body);
    return std::nullopt;
  }
  bool have_registration = false;
  for_each_descriptor(rest.first(program_info_length), [&](std::uint8_t tag, Span d) {
    if (tag == 0x05 && d.size() >= 4 && !have_registration) {
      pmt.registration = u32(d, 0);
      have_registration = true;
    }
  });
  rest = rest.subspan(program_info_length);
  while (!rest.empty()) {
    // The entry's fixed fields must be there before its length is read; 1 to 4 bytes left over
    // refuse the whole table, including streams already read.
    if (rest.size() < 5) {
      fail(why, SectionError::bad_body);
      return std::nullopt;
    }
    const std::size_t es_info_length = length12_at(rest, 3);
    if (es_info_length > rest.size() - 5) {
      fail(why, SectionError::bad_body);
      return std::nullopt;
    }
    pmt.streams.push_back(read_stream(rest[0], pid_at(rest, 1), rest.subspan(5, es_info_length)));
    // An entry 1B E1 00 F0 06 is stream_type 0x1B on PID 0x100 with 6 descriptor bytes, so the
    // next one starts 11 bytes on.
    rest = rest.subspan(5 + es_info_length);
  }
  if (why) *why = SectionError::none;
  return pmt;
}

namespace {

constexpr std::size_t kPsmHeaderBytes = 6;  // start code, program_stream_map_length
// The two flag bytes, program_stream_info_length, elementary_stream_map_length, CRC_32.
constexpr std::size_t kPsmMinLength = 2 + 2 + 2 + kCrcBytes;
constexpr std::size_t kPsmEntryBytes = 4;  // stream_type, stream id, info length

std::optional<ProgramStreamMap> refuse(SectionError* why, SectionError error) {
  fail(why, error);
  return std::nullopt;
}

PsmStream psm_stream(const PmtStream& s, int stream_id) {
  PsmStream p;
  static_cast<PmtStream&>(p) = s;
  p.stream_id = stream_id;
  return p;
}

}  // namespace

std::optional<ProgramStreamMap> parse_program_stream_map(Span packet, SectionError* why,
                                                         PsmCrc crc) {
  if (packet.size() < kPsmHeaderBytes) return refuse(why, SectionError::bad_length);
  const std::size_t length = static_cast<std::size_t>(u16(packet, 4));
  // The minimum of 10 leaves at least 4 bytes between the flag bytes and the CRC, enough for both
  // length fields when the loops are empty.
  if (length < kPsmMinLength || packet.size() - kPsmHeaderBytes < length) {
    return refuse(why, SectionError::bad_length);
  }
  packet = packet.first(kPsmHeaderBytes + length);
  // Tested after the length, so a short buffer with another start code reports bad_length.
  if (u32(packet, 0) != 0x000001BCu) return refuse(why, SectionError::wrong_table);

  ProgramStreamMap map;
  map.current_next = (packet[6] & 0x80) != 0;
  map.single_extension_stream = (packet[6] & 0x40) != 0;
  map.version = packet[6] & 0x1F;
  // Between the two flag bytes and the CRC.
  Span rest = packet.subspan(8, length - 2 - kCrcBytes);
  const std::size_t info_length = static_cast<std::size_t>(u16(rest, 0));
  rest = rest.subspan(2);
  // The info, then the two bytes of elementary_stream_map_length.
  if (info_length > rest.size() || rest.size() - info_length < 2) {
    return refuse(why, SectionError::bad_body);
  }
  bool have_registration = false;
  for_each_descriptor(rest.first(info_length), [&](std::uint8_t tag, Span d) {
    if (tag == 0x05 && d.size() >= 4 && !have_registration) {
      map.registration = u32(d, 0);
      have_registration = true;
    }
  });
  rest = rest.subspan(info_length);
  // The check above kept two bytes back for this field, so it can be read even when the
  // descriptors fill the rest.
  const std::size_t map_length = static_cast<std::size_t>(u16(rest, 0));
  rest = rest.subspan(2);
  if (map_length > rest.size()) return refuse(why, SectionError::bad_body);
  Span entries = rest.first(map_length);
  while (!entries.empty()) {
    if (entries.size() < kPsmEntryBytes) return refuse(why, SectionError::bad_body);
    const std::size_t es_info_length = static_cast<std::size_t>(u16(entries, 2));
    if (es_info_length > entries.size() - kPsmEntryBytes) {
      return refuse(why, SectionError::bad_body);
    }
    // An entry here carries a stream id instead of a PID, hence the 0.
    map.streams.push_back(psm_stream(
        read_stream(entries[0], 0, entries.subspan(kPsmEntryBytes, es_info_length)), entries[1]));
    entries = entries.subspan(kPsmEntryBytes + es_info_length);
  }
  // Unlike in the sections, the CRC comes last, so a map with inconsistent lengths is refused as
  // bad_body under either PsmCrc mode.
  map.crc_ok = crc32_mpeg2(packet) == 0;
  if (!map.crc_ok && crc == PsmCrc::require) return refuse(why, SectionError::bad_crc);
  if (why) *why = SectionError::none;
  return map;
}

}  // namespace psi
