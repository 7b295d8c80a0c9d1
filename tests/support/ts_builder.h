#pragma once

// Builds transport stream fixtures packet by packet, every header field given: 188-byte
// packets with their adaptation fields, the PAT and PMT sections with their CRC, PES packets
// cut into transport packets. Shares nothing with src/ts, so that a fixture says what the
// bytes are, not what the reader thinks they are.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/stream_builder.h"

namespace tsb {

using Packets = std::vector<Bytes>;

// CRC-32 as the tables carry it (polynomial 0x04c11db7, register from 0xffffffff, most
// significant bit first, no final inversion), one bit at a time.
std::uint32_t crc32(const Bytes& bytes);

// adaptation_field_length(8) | discontinuity_indicator random_access_indicator
// elementary_stream_priority_indicator PCR_flag OPCR_flag splicing_point_flag
// transport_private_data_flag adaptation_field_extension_flag | PCR(48) | stuffing (0xff)
struct AdaptationField {
  bool discontinuity = false;
  bool random_access = false;
  std::optional<std::uint64_t> pcr_base;  // 33 bits
  int pcr_extension = 0;                  // 9 bits
  int stuffing = 0;
  bool flags_byte = true;          // false: the length 0 field, no flags (one byte in all)
  std::optional<int> length;       // default: the true length
};

// sync(8)=0x47 | transport_error_indicator payload_unit_start_indicator transport_priority
// PID(13) | transport_scrambling_control(2) adaptation_field_control(2) continuity_counter(4)
struct Header {
  int pid = 0;
  bool unit_start = false;
  bool error = false;
  bool priority = false;
  int scrambling = 0;
  int continuity = 0;
  std::optional<int> adaptation_field_control;  // default: 2 with a field, | 1 with payload
};

// One 188-byte packet. When header, field and payload are shorter than that, the adaptation
// field gets 0xff stuffing (a field is made when there is none) to fill it. Throws
// std::invalid_argument when they are longer.
Bytes packet(const Header& h, std::optional<AdaptationField> af, const Bytes& payload);

struct Program {
  int number;
  int pmt_pid;
};
// The PAT: table_id 0, section_syntax_indicator 1, '0', reserved '11', section_length,
// transport_stream_id, reserved '11' version(5) current_next(1), section 0 of 0, the
// programs, CRC_32.
Bytes pat(int transport_stream_id, int version, const std::vector<Program>& programs,
          bool current_next = true, int section_number = 0, int last_section_number = 0);

// A long-form section: table_id, '1011' and section_length, then `body` (from the table's
// id extension on) and the CRC_32 over all before it.
Bytes long_section(int table_id, const Bytes& body);

struct Stream {
  int stream_type;
  int pid;
  std::string language;  // an ISO 639 language descriptor (tag 0x0a) with these bytes
                         // and audio_type 0, when not empty
};
// The PMT of `program`: table_id 2, ..., PCR_PID, program_info_length 0, the streams with
// their descriptors, CRC_32.
Bytes pmt(int program, int version, int pcr_pid, const std::vector<Stream>& streams,
          bool current_next = true);

// A section (or several, one after another) on `pid`: pointer_field 0 in the first packet,
// then as many packets as it takes, the last stuffed with 0xff in its payload. The
// continuity counter starts at `cc` and is left at the next value.
Packets section_packets(int pid, const Bytes& sections, int& cc);

// A PES packet on `pid`: the first transport packet with payload_unit_start_indicator and
// `first_field` (a PCR, say), then 184-byte pieces; the last piece is stuffed by its
// adaptation field. The continuity counter as above.
Packets pes_packets(int pid, const Bytes& pes, int& cc,
                    const std::optional<AdaptationField>& first_field = std::nullopt);

// A null packet (PID 0x1fff), payload 0xff.
Bytes null_packet(int cc = 0);

Bytes join(const Packets& packets);
// The 192-byte layout: a 4-byte time code (here: 00 00 hi lo of the packet's number) before
// each packet.
Bytes with_time_codes(const Packets& packets);
// The 204-byte layout: 16 parity bytes (zeros) after each packet.
Bytes with_parity(const Packets& packets);

// Header fields of a built packet, for the tests to find their way.
int pid_of(const Bytes& packet);
bool unit_start_of(const Bytes& packet);
int cc_of(const Bytes& packet);
void set_cc(Bytes& packet, int cc);

}  // namespace tsb
