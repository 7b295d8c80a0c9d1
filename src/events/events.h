#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/lending.h"
#include "es/es.h"
#include "events/stream_key.h"

// What a demultiplexer meets, reported one way: to a Handler, which the router is. The
// demultiplexers know nothing of files, sinks or records; the router knows nothing of packs,
// transport packets or sections.
//
// For each stream the calls come in this order: unit_begin, then payload() for the unit's
// bytes, in input order, then unit_end. A unit is one PES packet (a program stream's packet;
// in a transport stream the PES packet reassembled across its transport packets). A unit
// may end early, when the input ends inside it or the next unit begins (a transport stream
// that lost packets): unit_end is not called when the input ends. damage(), table() and
// clock() come whenever the demultiplexer meets them, also while a unit of another stream,
// or of the damaged stream itself, is under way.
namespace events {

// What a transport stream says of the time stamps that follow on a PID, when they may jump:
// a discontinuity_indicator was set, or a new recording begins (its continuity counters and
// its tables start again: two recordings joined end to end).
enum class TimeBreak : std::uint8_t { kNone, kDiscontinuity, kJoin };

// A unit begins.
struct Unit {
  StreamKey key;
  std::optional<std::uint64_t> pts;  // 33 bits, as carried
  std::optional<std::uint64_t> dts;
  std::uint64_t offset = 0;  // where its packet starts: the start code, or the transport packet
  std::int64_t size = -1;    // payload bytes its header promises; -1: unbounded (TS length 0)
  bool mpeg2 = false;        // read with an MPEG-2 PES header
  // Private stream 1 split into substreams: the LPCM bytes of its substream header (0xa0-0xa7,
  // three bytes), empty otherwise.
  std::span<const std::uint8_t> lpcm_header;
  // The substream header is cut short by the end of its packet: no payload follows.
  bool cut = false;
  // Payload bytes that follow contiguously in the input from the read position (the packet's
  // payload; in a transport stream, the rest of this transport packet): a look at them
  // through the lender's ahead() shows the start of the payload.
  std::uint64_t in_view = 0;
  // Set on the PID's first unit with a time stamp after the break.
  TimeBreak time_break = TimeBreak::kNone;
};

// Runs of payload bytes of one size at one spacing, handed over in one call: the k-th of
// them (k < count) is data[k * stride, k * stride + size). A transport stream's packets of
// one PID that come in a row are such runs.
struct Runs {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t stride;
  std::size_t count;
};

// What went wrong, on a stream or where no stream can be told.
enum class DamageKind : std::uint8_t {
  kHeaderPastEnd,   // a program stream's PES header runs past its packet: the packet is gone
  kNoSubstream,     // a private stream 1 packet with no byte to tell its substream
  kLost,            // transport packets lost (continuity counter jumps), `count` of them
  kTransportError,  // a transport packet with transport_error_indicator set, dropped
  kScrambled,       // a transport packet not readable: transport_scrambling_control set
  kDuplicate,       // a transport packet sent twice, passed over
  kBrokenUnit,      // a PES packet without start code, with a header cut short or none
};

struct Damage {
  StreamKey key;
  DamageKind kind;
  std::uint64_t count = 1;
  std::uint64_t offset = 0;
};

// What a table (a program stream map, a PMT) says of one stream.
struct TableEntry {
  StreamKey key;
  es::StreamInfo info;   // from the stream type and the descriptors
  std::string language;  // as carried (three ISO 639 bytes), or empty
  // Transport streams: the program, its place in the PAT (0: the first), the stream type,
  // and whether the stream is carried in sections rather than PES packets.
  int program = 0;
  int program_index = 0;
  int stream_type = -1;
  bool sections = false;
};

// A clock reference: a pack's SCR, or the PCR on a transport stream's PID.
struct ClockReference {
  int pid = -1;  // -1: a program stream's SCR
  std::uint64_t base = 0;       // 90 kHz, 33 bits
  std::uint32_t extension = 0;  // 27 MHz remainder, 0-299
  std::uint64_t offset = 0;
  TimeBreak time_break = TimeBreak::kNone;  // as for Unit, from this packet
  int program = 0;  // a PCR: the program whose PCR PID carries it, 0 when none says so
};

class Handler {
 public:
  virtual ~Handler() = default;
  // `source` shows the unit's first payload bytes (Unit::in_view of them) until the first
  // payload() call.
  virtual void unit_begin(const Unit& unit, Lender& source) = 0;
  // `size` payload bytes of the stream's current unit; lent by `lender` when not null (a
  // consumer may keep them, see lending.h), else valid during the call only.
  virtual void payload(const StreamKey& key, const std::uint8_t* data, std::size_t size,
                       Lender* lender) = 0;
  // Runs of the current unit, in order, valid during the call only.
  virtual void payload_runs(const StreamKey& key, const Runs& runs) {
    for (std::size_t k = 0; k < runs.count; ++k) {
      payload(key, runs.data + k * runs.stride, runs.size, nullptr);
    }
  }
  virtual void unit_end(const StreamKey& key) = 0;
  virtual void damage(const Damage& damage) = 0;
  virtual void table(const TableEntry& entry) = 0;
  // A packet of a transport stream's stream carried in sections (no units): it is met.
  virtual void sections_packet(int /*pid*/) {}
  // A transport stream's PID now carries a program's map: a stream it carried before is over.
  virtual void pid_taken_by_table(int /*pid*/) {}
  virtual void clock(const ClockReference& /*clock*/) {}
  // False when clock() does nothing: the demultiplexer then makes no clock events.
  virtual bool wants_clocks() const { return false; }
};

// Where one stream's units go: a file as it is, a WAV writer, the caller's handler.
class Consumer {
 public:
  virtual ~Consumer() = default;
  virtual void unit_begin(const Unit& /*unit*/) {}
  // As Handler::payload.
  virtual void bytes(const std::uint8_t* data, std::size_t size, Lender* lender) = 0;
  virtual void runs(const Runs& runs) {
    for (std::size_t k = 0; k < runs.count; ++k) {
      bytes(runs.data + k * runs.stride, runs.size, nullptr);
    }
  }
  virtual void unit_end() {}
  // Completes what it writes (a header that needs the final sizes); fatal on failure.
  virtual void close() = 0;
  // For the way out of a fatal error: writes out what it holds as far as it can; returns the
  // message of a new failure, or an empty string. Never throws.
  virtual std::string flush_for_exit() = 0;
};

}  // namespace events
