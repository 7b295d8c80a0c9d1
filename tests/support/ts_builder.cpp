/*
 * Assembles transport packets of exactly 188 bytes and the sections and PES data they carry. pat
 * and pmt write a section body, and long_section adds the header and the CRC; section_packets and
 * pes_packets cut finished bytes into pieces and hand each to packet, which fills any gap through
 * the adaptation field. The continuity counter belongs to the caller, one per PID, and is passed
 * by reference so that later calls on the same PID carry on the count.
 */
#include "support/ts_builder.h"

#include <stdexcept>

namespace tsb {

namespace {

constexpr std::size_t kPacket = 188;

void put16(Bytes& b, int value) {
  b.push_back(static_cast<std::uint8_t>(value >> 8));
  b.push_back(static_cast<std::uint8_t>(value));
}

// Builds the body first, so the default length does not count its own byte. Without flags_byte the
// result is a single length byte, and the PCR, indicators and stuffing are ignored.
Bytes adaptation_bytes(const AdaptationField& af) {
  Bytes body;
  if (af.flags_byte) {
    body.push_back(static_cast<std::uint8_t>((af.discontinuity ? 0x80 : 0) |
                                             (af.random_access ? 0x40 : 0) |
                                             (af.pcr_base ? 0x10 : 0)));
    if (af.pcr_base) {
      const std::uint64_t base = *af.pcr_base & 0x1FFFFFFFFull;
      // 33 bits of base, 6 reserved ones and 9 bits of extension make 48 bits: base 1234 with
      // extension 0 gives 00 00 02 69 7E 00.
      const std::uint64_t pcr = base << 15 | 0x3Full << 9 | static_cast<std::uint64_t>(af.pcr_extension & 0x1FF);
      for (int shift = 40; shift >= 0; shift -= 8) body.push_back(static_cast<std::uint8_t>(pcr >> shift));
    }
    body.insert(body.end(), static_cast<std::size_t>(af.stuffing), 0xFF);
  }
  body.insert(body.begin(),
              static_cast<std::uint8_t>(af.length.value_or(static_cast<int>(body.size()))));
  return body;
}

}  // namespace

// The 12-bit section_length after the table_id, with the syntax indicator set, then the
// body and the CRC over everything before it.
Bytes long_section(int table_id, const Bytes& body) {
  Bytes s = {static_cast<std::uint8_t>(table_id)};
  // Counts the body and the 4 CRC bytes but not the 3 bytes before the body: a PAT with one
  // program has a body of 9, a length of 13 and 16 bytes in all. It must fit 12 bits, or it would
  // change the bits set by 0xB000.
  const int length = static_cast<int>(body.size()) + 4;
  put16(s, 0xB000 | length);
  s.insert(s.end(), body.begin(), body.end());
  const std::uint32_t crc = crc32(s);
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<std::uint8_t>(crc >> shift));
  return s;
}


std::uint32_t crc32(const Bytes& bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (const std::uint8_t byte : bytes) {
    // The polynomial is applied when the input bit differs from the bit shifted out. Run over a
    // section with its CRC appended, the register ends at 0.
    for (int bit = 7; bit >= 0; --bit) {
      const bool in = ((byte >> bit) & 1) != 0;
      const bool top = (crc >> 31) != 0;
      crc <<= 1;
      if (in != top) crc ^= 0x04C11DB7;
    }
  }
  return crc;
}

Bytes packet(const Header& h, std::optional<AdaptationField> af, const Bytes& payload) {
  std::size_t used = 4 + payload.size() + (af ? adaptation_bytes(*af).size() : 0);
  if (used > kPacket) throw std::invalid_argument("more than 188 bytes in a packet");
  if (used < kPacket) {
    // The gap is filled in steps, as a field costs a length byte, then a flags byte, and only then
    // can hold stuffing. With no field given, a payload of 183 gets the length byte alone, 182
    // gets both, and 19 gets both and 163 bytes of 0xFF.
    if (!af) {
      af = AdaptationField{.flags_byte = false};
      ++used;
    }
    if (used < kPacket && !af->flags_byte) {
      af->flags_byte = true;
      ++used;
    }
    af->stuffing += static_cast<int>(kPacket - used);
  }
  // Worked out after the filling, so that a field made above is counted.
  const int control =
      h.adaptation_field_control.value_or((af ? 2 : 0) | (payload.empty() ? 0 : 1));
  Bytes p = {0x47,
             static_cast<std::uint8_t>((h.error ? 0x80 : 0) | (h.unit_start ? 0x40 : 0) |
                                       (h.priority ? 0x20 : 0) | ((h.pid >> 8) & 0x1F)),
             static_cast<std::uint8_t>(h.pid),
             static_cast<std::uint8_t>((h.scrambling & 3) << 6 | (control & 3) << 4 |
                                       (h.continuity & 0xF))};
  if (af) {
    const Bytes a = adaptation_bytes(*af);
    p.insert(p.end(), a.begin(), a.end());
  }
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

Bytes pat(int transport_stream_id, int version, const std::vector<Program>& programs,
          bool current_next, int section_number, int last_section_number) {
  Bytes body;
  put16(body, transport_stream_id);
  body.push_back(static_cast<std::uint8_t>(0xC0 | (version & 0x1F) << 1 | (current_next ? 1 : 0)));
  body.push_back(static_cast<std::uint8_t>(section_number));
  body.push_back(static_cast<std::uint8_t>(last_section_number));
  for (const Program& p : programs) {
    put16(body, p.number);
    // 0xE000 sets the three reserved bits above the 13-bit PID, so 0x1000 is written as 0xF000.
    put16(body, 0xE000 | p.pmt_pid);
  }
  return long_section(0x00, body);
}

Bytes pmt(int program, int version, int pcr_pid, const std::vector<Stream>& streams,
          bool current_next) {
  Bytes body;
  put16(body, program);
  body.push_back(static_cast<std::uint8_t>(0xC0 | (version & 0x1F) << 1 | (current_next ? 1 : 0)));
  body.push_back(0);
  body.push_back(0);
  put16(body, 0xE000 | pcr_pid);
  put16(body, 0xF000);  // program_info_length 0
  for (const Stream& s : streams) {
    Bytes descriptors;
    if (!s.language.empty()) {
      descriptors.push_back(0x0A);
      // Counts the language bytes and audio_type: eng gives 0A 04 65 6E 67 00.
      descriptors.push_back(static_cast<std::uint8_t>(s.language.size() + 1));
      descriptors.insert(descriptors.end(), s.language.begin(), s.language.end());
      descriptors.push_back(0);  // audio_type
    }
    body.push_back(static_cast<std::uint8_t>(s.stream_type));
    put16(body, 0xE000 | s.pid);
    put16(body, 0xF000 | static_cast<int>(descriptors.size()));
    body.insert(body.end(), descriptors.begin(), descriptors.end());
  }
  return long_section(0x02, body);
}

Packets section_packets(int pid, const Bytes& sections, int& cc) {
  Bytes payload = {0x00};  // pointer_field
  payload.insert(payload.end(), sections.begin(), sections.end());
  Packets out;
  for (std::size_t at = 0; at < payload.size(); at += 184) {
    Bytes piece(payload.begin() + static_cast<std::ptrdiff_t>(at),
                payload.begin() + static_cast<std::ptrdiff_t>(std::min(payload.size(), at + 184)));
    // Padding the payload here keeps packet from adding an adaptation field to the last piece.
    piece.resize(184, 0xFF);
    out.push_back(packet({.pid = pid, .unit_start = at == 0, .continuity = cc}, std::nullopt, piece));
    cc = (cc + 1) & 0xF;
  }
  return out;
}

Packets pes_packets(int pid, const Bytes& pes, int& cc,
                    const std::optional<AdaptationField>& first_field) {
  Packets out;
  std::size_t at = 0;
  // The second condition gives an empty PES packet its one transport packet.
  while (at < pes.size() || out.empty()) {
    const std::optional<AdaptationField> af = out.empty() ? first_field : std::nullopt;
    // A field with just a PCR takes 8 bytes and leaves 176. A PES packet of 514 bytes then goes
    // out as 176, 184 and 154.
    const std::size_t room = 184 - (af ? adaptation_bytes(*af).size() : 0);
    const std::size_t n = std::min(room, pes.size() - at);
    const Bytes piece(pes.begin() + static_cast<std::ptrdiff_t>(at),
                      pes.begin() + static_cast<std::ptrdiff_t>(at + n));
    out.push_back(packet({.pid = pid, .unit_start = out.empty(), .continuity = cc}, af, piece));
    cc = (cc + 1) & 0xF;
    at += n;
  }
  return out;
}

Bytes null_packet(int cc) {
  return packet({.pid = 0x1FFF, .continuity = cc}, std::nullopt, Bytes(184, 0xFF));
}

Bytes join(const Packets& packets) {
  Bytes out;
  for (const Bytes& p : packets) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes with_time_codes(const Packets& packets) {
  Bytes out;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    // The number keeps 14 bits, so it starts again at 0 after 16384 packets; packet 300 gets 00 00
    // 01 2C.
    out.insert(out.end(), {0x00, 0x00, static_cast<std::uint8_t>(i >> 8 & 0x3F),
                           static_cast<std::uint8_t>(i)});
    out.insert(out.end(), packets[i].begin(), packets[i].end());
  }
  return out;
}

Bytes with_parity(const Packets& packets) {
  Bytes out;
  for (const Bytes& p : packets) {
    out.insert(out.end(), p.begin(), p.end());
    out.insert(out.end(), 16, 0x00);
  }
  return out;
}

int pid_of(const Bytes& p) { return (p[1] & 0x1F) << 8 | p[2]; }
bool unit_start_of(const Bytes& p) { return (p[1] & 0x40) != 0; }
int cc_of(const Bytes& p) { return p[3] & 0xF; }
void set_cc(Bytes& p, int cc) { p[3] = static_cast<std::uint8_t>((p[3] & 0xF0) | (cc & 0xF)); }

}  // namespace tsb
