#pragma once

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
#include "ts/psi.h"

namespace ts {

// Where the transport packets of an input are: the first sync byte and the spacing of the
// sync bytes (188; 192 for .m2ts, a 4-byte time code before each packet; 204 with 16 bytes
// of parity after each).
struct Layout {
  std::size_t first_sync = 0;
  std::size_t packet_size = 188;
};

// How far recognition looks: the first sync byte within this, and four more after it.
inline constexpr std::size_t kSearchWindow = 64 * 1024;
inline constexpr std::size_t kLookAhead = kSearchWindow + 4 * 204 + 1;

// The input is a transport stream when five sync bytes (0x47) line up at one of the three
// spacings, the first of them within the first 64 KiB of `head`. Tries the positions in
// order, and at each 188, then 192, then 204.
std::optional<Layout> find_transport_stream(std::span<const std::uint8_t> head);

// The whole rule on the start of an input (`head`, up to kLookAhead bytes of it): one that
// starts with a system-layer start code (0x000001b9-0x000001ff: a pack header, as nearly
// every program stream does) is none, whatever follows; else find_transport_stream.
std::optional<Layout> recognise_input(std::span<const std::uint8_t> head);

// One program of the PAT, as its PMT describes it.
struct Program {
  int number = 0;
  int pmt_pid = 0;
  int pcr_pid = -1;
  int version = -1;  // of the PMT last read
  // The PMT section last read, whole: one that differs is new, whatever its version says.
  std::vector<std::uint8_t> last_pmt;
};

// Reads a transport stream to its end: sync and resync, transport packet headers,
// adaptation fields (their PCR traced and passed over), the PAT and PMTs (sections
// reassembled, CRC-32 checked, new versions followed), and per PID the PES packets, whose
// headers are read as in a program stream and whose payload, across as many transport
// packets as it spans, goes to the router. Damage is a warning on `err`, never fatal.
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
  Layout layout;
  std::uint64_t packets = 0;
  std::uint64_t skipped_bytes = 0;  // before the first packet, and where sync was lost
  std::uint64_t sync_losses = 0;
  std::uint64_t truncated = 0;      // a last packet cut short
  std::uint64_t crc_errors = 0;
  std::uint64_t table_errors = 0;      // sections with a right CRC and impossible lengths
  std::uint64_t unlisted_packets = 0;  // on PIDs that no PMT names
  std::vector<Program> programs;       // in the order the PAT names them first

  struct PidState;

 private:
  // Reads the common packets that lie in the reader's buffer from the read position on, one
  // after another, up to the first that is not common; returns how many.
  std::uint64_t common_packets();
  template <bool kPlain>
  std::uint64_t common_packets_of();
  void packet();
  void resync();
  void adaptation_field(int pid, std::size_t& left, bool& discontinuity);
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
  // The program `number`, its map table on `pmt_pid`: made, or moved to that PID.
  void add_program(int number, int pmt_pid);
  // A table section refused for `why` (not its CRC): a warning and a count.
  void table_damage(int pid, const char* table, SectionError why);
  // The end of the input at a packet boundary: PES packets it cuts short, and streams of which
  // nothing could be written.
  void report_at_end();

  const RunSettings& settings_;
  BitReader& reader_;
  events::Handler& events_;
  const bool clocks_;  // the handler reads clock references
  Console& out_;
  Console& err_;
  std::vector<std::unique_ptr<PidState>> pids_;  // by PID, made at its first packet
  std::uint64_t packet_start_ = 0;
  // The PAT of the version being read, by section_number: its programs are the union of them.
  int pat_version_ = -1;
  std::map<int, std::vector<std::uint8_t>> pat_sections_;
  std::map<int, std::size_t> program_index_;  // program_number to its place in `programs`
};

}  // namespace ts
