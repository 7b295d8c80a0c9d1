#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bitreader/bit_reader.h"
#include "common/console.h"
#include "common/run_settings.h"
#include "events/events.h"
#include "psi/psi.h"
#include "ts/program_tables.h"
#include "ts/recognise.h"

namespace ts {


// What a transport stream's run met, for the listing.
struct TransportStats {
  Layout layout;  // as the packets are now: a resync may find another size
  std::uint64_t packets = 0;
  std::uint64_t skipped_bytes = 0;  // before the first packet, and where sync was lost
  std::uint64_t sync_losses = 0;
  std::uint64_t truncated = 0;      // a last packet cut short
  std::uint64_t crc_errors = 0;
  std::uint64_t table_errors = 0;      // sections with a right CRC and impossible lengths
  std::uint64_t unlisted_packets = 0;  // on PIDs that no PMT names
};

// Reads a transport stream to its end: sync and resync, transport packet headers,
// adaptation fields (their PCR traced and passed over), the PAT and PMTs (sections
// reassembled, CRC-32 checked, new versions followed), and per PID the PES packets, whose
// headers are read as in a program stream and whose payload, across as many transport
// packets as it spans, goes to the handler as events. Damage is a warning on `err` and a
// damage event, never fatal.
class Demux {
 public:
  Demux(const RunSettings& settings, BitReader& reader, events::Handler& events, Console& out,
        Console& err, const Layout& layout);
  ~Demux();
  Demux(const Demux&) = delete;
  Demux& operator=(const Demux&) = delete;

  // Reads everything. True when the input ends at a packet boundary; false when its last
  // packet is cut short (said on `err`, after every complete payload byte is written).
  bool run();

  // What the run met, for the listing.
  TransportStats stats;
  const std::vector<Program>& programs() const { return tables_.programs(); }

  struct PidState;

 private:
  // Reads the common packets that lie in the reader's buffer from the read position on, one
  // after another, up to the first that is not common; returns how many.
  std::uint64_t common_packets();
  template <bool kPlain>
  std::uint64_t common_packets_of();
  void packet();
  void resync();
  // What an adaptation field says for the packet's own use.
  struct Adaptation {
    bool discontinuity = false;
    bool pcr = false;
    std::uint64_t pcr_base = 0;
    std::uint32_t pcr_extension = 0;
  };
  Adaptation adaptation_field(int pid, std::size_t& left);
  // At a continuity counter jump on `pid` (state `s`), this packet's: whether it begins a new
  // recording joined on: on the PAT's and the service information's PIDs (below 0x20) its
  // counter starts again at 0 with a section; on a PMT's PID the same after those began again;
  // on a PES PID, after they began again, a PES packet whose time stamp steps more than a
  // second either way from the PID's last. Such a jump is no loss.
  bool joins(int pid, const PidState& s, int cc, bool unit_start, std::size_t left);
  // A PES packet's time stamp on `s` begins a new recording: the tables began again since its
  // last stamp, and it steps more than a second either way from that one (the counters of a
  // joined recording may go on by chance).
  bool new_recording(const PidState& s, std::uint64_t pts) const;
  // The PTS of the PES packet that starts in this packet's `left` bytes, when they show it.
  std::optional<std::uint64_t> peek_pts(std::size_t left);
  // A clock reference on `pid`, with the program whose PCR PID it is.
  void clock(int pid, const Adaptation& a, events::TimeBreak time_break);
  void psi(int pid, std::size_t left, bool unit_start);
  void section(int pid, std::span<const std::uint8_t> bytes);
  void pes(int pid, PidState& state, std::size_t left, bool unit_start);
  // Reads the start of a PES packet (from `held`, or when empty from the reader, `left` bytes
  // of the packet in view) and begins its unit; false when it is no PES header.
  bool begin_pes(int pid, PidState& state, std::span<const std::uint8_t> held, std::size_t& left);
  void pes_damage(int pid, const char* what, std::uint64_t at);
  // The unit on `pid` is over: unit_end, once.
  void end_unit(int pid, PidState& state);
  PidState& state(int pid);
  // The PID now carries the map of program `number` (a PID that carried a stream too).
  void read_map_on(int pmt_pid, int number);
  // A table section refused for `why` (not its CRC): a warning and a count.
  void table_damage(int pid, const char* table, psi::SectionError why);
  // The end of the input at a packet boundary: PES packets it cuts short, and streams of which
  // nothing could be written.
  void report_at_end();

  const RunSettings& settings_;
  BitReader& reader_;
  events::Handler& events_;
  const bool clocks_;  // the handler reads clock references
  Console& out_;
  Console& err_;
  // The state of a PID met, or nullptr.
  PidState* find_state(int pid) const {
    const std::unique_ptr<PidState*[]>& page = pid_pages_[static_cast<std::size_t>(pid) >> 8];
    return page ? page[pid & 0xFF] : nullptr;
  }
  // By PID, in pages of 256 made at the first PID of each: a stream uses a few PIDs, and a run
  // on a short input pays for no table of all 8192.
  std::array<std::unique_ptr<PidState*[]>, 32> pid_pages_{};
  std::vector<std::unique_ptr<PidState>> states_;  // the states, in the order made
  std::uint64_t packet_start_ = 0;
  // How many times the PAT began again with its counter at 0 (a recording joined on); each
  // PID's state holds the count at its last packet.
  std::uint32_t table_restarts_ = 0;
  ProgramTables tables_;  // the PAT and the PMTs as they change
};

}  // namespace ts
