#pragma once

// What the transport stream reader keeps per PID: its role, its continuity, its sections or
// the PES packet being reassembled. Inside ts/ only.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "psi/psi.h"
#include "ts/transport.h"

namespace ts {

// What the reader knows of one PID.
struct Demux::PidState {
  // kSections: a stream carried in sections (SCTE-35, private sections), no PES packets.
  enum class Role : std::uint8_t { kUnknown, kPat, kPmt, kPes, kSections };
  Role role = Role::kUnknown;
  int last_cc = -1;           // of the last packet with payload
  std::uint32_t table_restarts = 0;  // Demux::table_restarts_ at its last packet
  // The last PES time stamp, as carried, and Demux::table_restarts_ then: to tell a new
  // recording from lost packets.
  std::optional<std::uint64_t> last_pts;
  std::uint32_t stamp_restarts = 0;
  // What the next unit with a time stamp is told of a break before it.
  events::TimeBreak time_break = events::TimeBreak::kNone;
  bool scramble_warned = false;
  int program = 0;  // a PMT's PID: the program it describes
  std::unique_ptr<psi::SectionAssembler> sections;
  // The PES packet being reassembled.
  bool in_pes = false;
  std::int64_t pes_left = 0;  // payload bytes still to come, kUnbounded for packet_length 0
  std::int64_t pes_payload = 0;  // all its payload bytes, as its header says
  bool pes_bounded = false;      // PES_packet_length is not 0
  bool unit_open = false;        // a unit was begun and has not ended
  // For the report at the end: units begun, packets scrambled, and whether the handler has
  // been told of the stream (its first unit, its first scrambled or sections packet).
  std::uint64_t units = 0;
  std::uint64_t scrambled = 0;
  bool told = false;
  // The start of a PES packet whose header runs on into the PID's next packet, and where the
  // packet it began in starts.
  std::vector<std::uint8_t> header;
  std::uint64_t header_at = 0;
};

inline constexpr std::int64_t kUnbounded = INT64_MAX / 4;  // payload of PES_packet_length 0

}  // namespace ts
