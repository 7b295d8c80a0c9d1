#include "ts/transport.h"

#include <cinttypes>
#include <cstring>
#include <memory>

#include "common/bytes.h"
#include "common/fatal_error.h"
#include "pes/clock_field.h"
#include "pes/pes_header.h"
#include "psi/psi.h"
#include "ts/pid_state.h"

namespace ts {

using psi::Pat;
using psi::Pmt;
using psi::PmtStream;
using psi::SectionAssembler;
using psi::SectionError;

namespace {

constexpr std::size_t kPacket = 188;
constexpr int kPatPid = 0x0000;
constexpr int kNullPid = 0x1FFF;
constexpr int kFirstStreamPid = 0x0020;  // below: the PAT, CAT and the service information
// A PES time stamp that steps further than this (90 kHz ticks, one second) either way, after
// the tables began again, starts a new recording.
constexpr std::int64_t kJoinStep = 90000;

}  // namespace




Demux::Demux(const RunSettings& settings, BitReader& reader, events::Handler& events,
             Console& out, Console& err, const Layout& layout_)
    : settings_(settings),
      reader_(reader),
      events_(events),
      clocks_(events.wants_clocks()),
      out_(out),
      err_(err) {
  stats.layout = layout_;
  state(kPatPid).role = PidState::Role::kPat;
  state(kPatPid).sections = std::make_unique<SectionAssembler>();
}

Demux::~Demux() = default;

Demux::PidState& Demux::state(int pid) {
  if (PidState* const s = find_state(pid)) return *s;
  std::unique_ptr<PidState*[]>& page = pid_pages_[static_cast<std::size_t>(pid) >> 8];
  if (!page) page.reset(new PidState*[256]());
  states_.push_back(std::make_unique<PidState>());
  page[pid & 0xFF] = states_.back().get();
  return *states_.back();
}

bool Demux::run() {
  BitReader& r = reader_;
  r.end_of_input_throws();
  // The bytes before the first sync byte: a capture that starts inside a packet, or the
  // first time code of a 192-byte layout.
  stats.skipped_bytes += stats.layout.first_sync;
  r.skip_payload(stats.layout.first_sync);
  try {
    while (r.real_bytes_ahead() > 0) {
      if (common_packets() > 0) continue;
      if (r.show_bits(8) != 0x47) {
        resync();
        continue;
      }
      packet_start_ = r.byte_position();
      packet();
      // The trailer of a 192- or 204-byte packet: the next packet's time code, or parity.
      const std::size_t trailer = stats.layout.packet_size - kPacket;
      if (trailer > 0) {
        // A 192-byte layout's trailer is the next packet's time code: none after the last.
        // Parity belongs to its packet: a 204-byte packet without it is cut short.
        if (trailer == 4 && r.real_bytes_ahead() == 0) break;
        // A sync byte where the trailer would be, and none after it: packets of another size
        // start right here (a .m2ts joined with a 188-byte recording).
        const std::span<const std::uint8_t> next = r.peek_ahead(trailer + 1);
        if (next.size() > trailer && next[0] == 0x47 && next[trailer] != 0x47) {
          resync();
          continue;
        }
        r.skip_payload(trailer);
      }
    }
    report_at_end();
    return true;
  } catch (const EndOfInput&) {
    ++stats.truncated;
    err_.printf("Input ends inside a transport packet at byte %" PRIu64 ": %" PRIu64
                " of its %zu bytes are there\n",
                packet_start_, r.input_length() - packet_start_, stats.layout.packet_size);
    return false;
  }
}

void Demux::resync() {
  BitReader& r = reader_;
  const std::uint64_t lost_at = r.byte_position();
  // The next position where a sync byte is followed by another one packet later (or by the
  // end of the input), or by four more at another of the three packet sizes: a 188-byte
  // recording joined with a 192-byte .m2ts goes on in the packets of the second.
  const std::size_t before = stats.layout.packet_size;
  for (;;) {
    if (r.real_bytes_ahead() == 0) break;
    if (r.show_bits(8) == 0x47) {
      const std::span<const std::uint8_t> view = r.peek_ahead(4 * 204 + 1);
      if (view.size() <= stats.layout.packet_size || view[stats.layout.packet_size] == 0x47) break;
      bool found = false;
      for (const std::size_t size : {std::size_t{188}, std::size_t{192}, std::size_t{204}}) {
        if (size == stats.layout.packet_size || view.size() <= 4 * size) continue;
        found = view[size] == 0x47 && view[2 * size] == 0x47 && view[3 * size] == 0x47 &&
                view[4 * size] == 0x47;
        if (found) {
          stats.layout.packet_size = size;
          break;
        }
      }
      if (found) break;
    }
    r.flush_bits(8);
    ++stats.skipped_bytes;
  }
  ++stats.sync_losses;
  if (stats.layout.packet_size != before) {
    err_.printf("Sync lost at byte %" PRIu64 ", found again at byte %" PRIu64
                " in %zu-byte packets\n",
                lost_at, r.byte_position(), stats.layout.packet_size);
  } else {
    err_.printf("Sync lost at byte %" PRIu64 ", found again at byte %" PRIu64 "\n", lost_at,
                r.byte_position());
  }
}

// The common packet: no error indicator, no unit start, not scrambled, payload only, the
// next continuity counter, on a PID whose PES packet is being written. Nearly every packet of
// a stream is one; they are read here straight from the buffer, a block at a time.
std::uint64_t Demux::common_packets() {
  // The 188-byte loop knows its stride and has no trailer to look at.
  return stats.layout.packet_size == kPacket ? common_packets_of<true>() : common_packets_of<false>();
}

template <bool kPlain>
std::uint64_t Demux::common_packets_of() {
  BitReader& r = reader_;
  const std::size_t stride = kPlain ? kPacket : stats.layout.packet_size;
  const std::span<const std::uint8_t> view = r.peek_bytes(UINT64_MAX);
  const std::uint8_t* const data = view.data();
  std::size_t at = 0;
  // The payloads go to the handler in batches: one PID's packets that come in a row, each
  // with a payload of the batch's size.
  events::Runs batch{nullptr, 0, stride, 0};
  int batch_pid = -1;
  PidState* batch_state = nullptr;
  const auto hand_over = [&] {
    if (batch.count > 0) events_.payload_runs({0, -1, batch_pid}, batch);
    batch.count = 0;
  };
  // A whole stride must be in view: the trailer of a 192- or 204-byte packet too (the last
  // packet of a 192-byte layout, which has none, is read the long way).
  while (at + stride <= view.size()) {
    const std::uint8_t* const p = data + at;
    if (p[0] != 0x47 || (p[1] & 0xC0) != 0 || (p[3] & 0xF0) != 0x10) break;
    // Its trailer is the start of a 188-byte packet: the long way, which finds the new size.
    if constexpr (!kPlain) {
      if (at + stride < view.size() && p[kPacket] == 0x47 && p[stride] != 0x47) break;
    }
    const int pid = ((p[1] & 0x1F) << 8) | p[2];
    // The packets of one PID come in runs: the state of the batch's PID is at hand.
    PidState* const state = pid == batch_pid ? batch_state : find_state(pid);
    const int cc = p[3] & 0xF;
    if (state == nullptr || !state->in_pes || state->role != PidState::Role::kPes ||
        state->last_cc < 0 || cc != ((state->last_cc + 1) & 0xF)) {
      break;
    }
    PidState& s = *state;
    s.last_cc = cc;
    s.table_restarts = table_restarts_;
    const std::size_t take = static_cast<std::size_t>(
        std::min<std::int64_t>(s.pes_left, static_cast<std::int64_t>(kPacket - 4)));
    if (pid == batch_pid && take == batch.size) {
      ++batch.count;
    } else {
      hand_over();
      batch = {p + 4, take, stride, 1};
      batch_pid = pid;
      batch_state = state;
    }
    if (s.pes_left != kUnbounded) {
      s.pes_left -= static_cast<std::int64_t>(take);
      if (s.pes_left == 0) {
        s.in_pes = false;
        hand_over();
        end_unit(pid, s);
      }
    }
    at += stride;
  }
  hand_over();
  const std::uint64_t count = at / stride;
  stats.packets += count;
  r.skip_payload(at);
  return count;
}

void Demux::packet() {
  BitReader& r = reader_;
  ++stats.packets;
  // sync(8) | transport_error_indicator payload_unit_start_indicator transport_priority
  // PID(13) | transport_scrambling_control(2) adaptation_field_control(2) continuity_counter(4)
  const std::uint32_t header = r.get_bits(32);
  const bool error = (header >> 23) & 1;
  const bool unit_start = (header >> 22) & 1;
  const int pid = static_cast<int>((header >> 8) & 0x1FFF);
  const int scrambling = static_cast<int>((header >> 6) & 3);
  const int adaptation = static_cast<int>((header >> 4) & 3);
  const int cc = static_cast<int>(header & 0xF);
  std::size_t left = kPacket - 4;
  PidState& s = state(pid);
  if (error) {
    events_.damage({{0, -1, pid}, events::DamageKind::kTransportError, 1, packet_start_});
    // A damaged packet is no lost one: when its counter is the one expected, the next
    // packet's is measured from it.
    if (s.last_cc >= 0 && cc == ((s.last_cc + 1) & 0xF)) s.last_cc = cc;
    r.skip_payload(left);
    return;
  }
  Adaptation field;
  if (adaptation & 2) field = adaptation_field(pid, left);
  const bool payload = (adaptation & 1) != 0 && left > 0;
  if (pid == kNullPid) {
    r.skip_payload(left);
    return;
  }
  events::TimeBreak time_break =
      field.discontinuity ? events::TimeBreak::kDiscontinuity : events::TimeBreak::kNone;
  if ((adaptation & 1) != 0) {
    // Continuity: +1 a packet with payload; the same again is a duplicate (allowed once; more
    // are passed over all the same).
    if (s.last_cc >= 0 && !field.discontinuity) {
      const int expected = (s.last_cc + 1) & 0xF;
      // A joined recording's first packet may repeat the last counter by chance: it is
      // judged before the duplicate check.
      const bool join = cc != expected && joins(pid, s, cc, unit_start, left);
      if (!join && cc == s.last_cc) {
        events_.damage({{0, -1, pid}, events::DamageKind::kDuplicate, 1, packet_start_});
        r.skip_payload(left);
        return;
      }
      if (cc != expected) {
        if (join) {
          time_break = events::TimeBreak::kJoin;
          if (pid < kFirstStreamPid) ++table_restarts_;
        } else {
          const int missing = (cc - expected) & 0xF;
          events_.damage({{0, -1, pid}, events::DamageKind::kLost,
                          static_cast<std::uint64_t>(missing), packet_start_});
          err_.printf("PID %04x: %d packet%s lost before byte %" PRIu64 "\n", pid, missing,
                      missing == 1 ? "" : "s", packet_start_);
        }
        if (s.sections) s.sections->reset();
        if (!s.header.empty()) {
          pes_damage(pid, "a PES header cut short", s.header_at);
          s.header.clear();
        }
      }
    }
    s.last_cc = cc;
    s.table_restarts = table_restarts_;
  }
  if (time_break != events::TimeBreak::kNone) s.time_break = time_break;
  if (field.pcr) {
    // A PCR in the packet that starts a new recording's first PES packet on its PID.
    if (time_break == events::TimeBreak::kNone && unit_start && payload &&
        s.role == PidState::Role::kPes) {
      const std::optional<std::uint64_t> pts = peek_pts(left);
      if (pts && new_recording(s, *pts)) time_break = events::TimeBreak::kJoin;
    }
    clock(pid, field, time_break);
  }
  if (!payload) {
    r.skip_payload(left);
    return;
  }
  if (scrambling != 0) {
    // A PES stream is listed from its first packet, though nothing of it can be read yet.
    if (s.role == PidState::Role::kPes) s.told = true;
    ++s.scrambled;
    events_.damage({{0, -1, pid}, events::DamageKind::kScrambled, 1, packet_start_});
    if (!s.scramble_warned) {
      s.scramble_warned = true;
      err_.printf("PID %04x is scrambled: its payload is not written\n", pid);
    }
    s.in_pes = false;
    end_unit(pid, s);
    r.skip_payload(left);
    return;
  }
  switch (s.role) {
    case PidState::Role::kPat:
    case PidState::Role::kPmt:
      psi(pid, left, unit_start);
      break;
    case PidState::Role::kPes:
      pes(pid, s, left, unit_start);
      break;
    case PidState::Role::kSections:
      // Listed, with what its stream type says; its sections are not written.
      s.told = true;
      events_.sections_packet(pid);
      r.skip_payload(left);
      break;
    case PidState::Role::kUnknown:
      // 0x0001-0x001f carry the conditional access table and DVB's and ATSC's service
      // information: no stream, and nothing amiss.
      if (pid >= 0x20) ++stats.unlisted_packets;
      r.skip_payload(left);
      break;
  }
}

Demux::Adaptation Demux::adaptation_field(int pid, std::size_t& left) {
  BitReader& r = reader_;
  // adaptation_field_length(8) | discontinuity random_access priority PCR OPCR splicing
  // private extension | PCR: base(33) reserved(6) extension(9) | the rest
  Adaptation a;
  const std::size_t length = r.get_bits(8);
  --left;
  if (length > left) {
    // A length past the packet: nothing of this packet can be trusted.
    r.skip_payload(left);
    left = 0;
    return a;
  }
  std::size_t rest = length;
  if (rest > 0) {
    const std::uint32_t flags = r.get_bits(8);
    --rest;
    a.discontinuity = (flags & 0x80) != 0;
    if ((flags & 0x10) != 0 && rest >= 6) {
      const std::uint64_t high = r.get_bits(32);
      const std::uint32_t low = r.get_bits(16);
      rest -= 6;
      a.pcr = true;
      a.pcr_base = (high << 1) | (low >> 15);
      a.pcr_extension = low & 0x1FF;
      if (settings_.verbose_level >= 2) {
        out_.printf("pcr: pid=%04x base=%09" PRIx64 " ext=%u\n", pid, a.pcr_base,
                    a.pcr_extension);
      }
    }
  }
  r.skip_payload(rest);
  left -= length;
  return a;
}

void Demux::clock(int pid, const Adaptation& a, events::TimeBreak time_break) {
  if (!clocks_) return;
  events::ClockReference c{pid, a.pcr_base, a.pcr_extension, packet_start_, time_break};
  for (const Program& p : tables_.programs()) {
    if (p.pcr_pid == pid) {
      c.program = p.number;
      break;
    }
  }
  events_.clock(c);
}

bool Demux::joins(int pid, const PidState& s, int cc, bool unit_start, std::size_t left) {
  if (!unit_start) return false;
  // The PAT and the service information tables on the PIDs below 0x20 (which a recording may
  // send before its PAT) begin again with their counters at 0.
  if (pid < kFirstStreamPid) return cc == 0;
  switch (s.role) {
    case PidState::Role::kPmt:
      return cc == 0 && s.table_restarts != table_restarts_;
    case PidState::Role::kPes:
      break;
    default:
      return false;
  }
  const std::optional<std::uint64_t> pts = peek_pts(left);
  return pts && new_recording(s, *pts);
}

std::optional<std::uint64_t> Demux::peek_pts(std::size_t left) {
  // packet_start_code_prefix(24) stream_id(8) length(16) '10'...(8) PTS_DTS_flags(2)...(8)
  // header_data_length(8) PTS(40)
  const std::span<const std::uint8_t> b = reader_.peek_ahead(std::min<std::size_t>(left, 14));
  if (b.size() < 14 || b[0] != 0 || b[1] != 0 || b[2] != 1 || !has_pes_header(b[3]) ||
      (b[6] >> 6) != 2 || (b[7] & 0x80) == 0) {
    return std::nullopt;
  }
  return (static_cast<std::uint64_t>(b[9] >> 1 & 7) << 30) |
         (static_cast<std::uint64_t>(b[10]) << 22) |
         (static_cast<std::uint64_t>(b[11] >> 1) << 15) |
         (static_cast<std::uint64_t>(b[12]) << 7) | (b[13] >> 1);
}

bool Demux::new_recording(const PidState& s, std::uint64_t pts) const {
  if (s.stamp_restarts == table_restarts_ || !s.last_pts) return false;
  const std::int64_t step = clock_distance(*s.last_pts, pts);
  return step < -kJoinStep || step > kJoinStep;
}

void Demux::psi(int pid, std::size_t left, bool unit_start) {
  std::uint8_t bytes[kPacket];
  std::size_t got = 0;
  reader_.read_payload(left, [&](const std::uint8_t* data, std::size_t size) {
    std::memcpy(bytes + got, data, size);
    got += size;
  });
  PidState& s = state(pid);
  if (!s.sections) s.sections = std::make_unique<SectionAssembler>();
  const std::uint64_t too_long = s.sections->too_long();
  s.sections->feed({bytes, got}, unit_start,
                   [&](std::span<const std::uint8_t> sec) { section(pid, sec); });
  if (s.sections->too_long() != too_long) {
    ++stats.table_errors;
    err_.printf("PID %04x: a section at byte %" PRIu64 " says section_length %zu, more than its "
                "table allows, dropped\n",
                pid, packet_start_, s.sections->too_long_length());
  }
}

void Demux::section(int pid, std::span<const std::uint8_t> bytes) {
  PidState& s = state(pid);
  SectionError why = SectionError::none;
  const bool trace = settings_.verbose_level >= 1;
  if (s.role == PidState::Role::kPat) {
    const std::optional<Pat> pat = parse_pat(bytes, &why);
    if (!pat) {
      if (why == SectionError::bad_crc) {
        ++stats.crc_errors;
        err_.printf("PID %04x: a PAT section fails its CRC at byte %" PRIu64 ", dropped\n", pid,
                    packet_start_);
      } else if (bytes[0] == 0x00) {
        table_damage(pid, "PAT", why);
      }
      return;
    }
    if (!pat->current_next) return;
    const std::optional<std::vector<ProgramTables::Map>> maps = tables_.take_pat(*pat, bytes);
    if (!maps) return;
    if (trace) {
      out_.printf("pat: transport_stream_id=%d version=%d programs=%zu\n",
                  pat->transport_stream_id, pat->version, pat->programs.size());
      for (const auto& [number, pmt_pid] : pat->programs) {
        out_.printf("program=%d pid=%04x\n", number, pmt_pid);
      }
    }
    for (const ProgramTables::Map& map : *maps) read_map_on(map.pmt_pid, map.number);
    return;
  }
  const std::optional<Pmt> pmt = parse_pmt(bytes, &why);
  if (!pmt) {
    if (why == SectionError::bad_crc) {
      ++stats.crc_errors;
      err_.printf("PID %04x: a PMT section fails its CRC at byte %" PRIu64 ", dropped\n", pid,
                  packet_start_);
    } else if (bytes[0] == 0x02) {
      table_damage(pid, "PMT", why);
    }
    return;
  }
  if (!pmt->current_next) return;
  const auto [program, program_index] = tables_.take_pmt(*pmt, pid, bytes);
  if (program == nullptr) return;
  if (trace) {
    out_.printf("pmt: program=%d version=%d pcr_pid=%04x streams=%zu\n", pmt->program_number,
                pmt->version, pmt->pcr_pid, pmt->streams.size());
  }
  for (const PmtStream& stream : pmt->streams) {
    const es::StreamInfo info = classify(stream, pmt->registration);
    if (trace) {
      out_.printf("stream: pid=%04x stream_type=%02x codec=%s\n", stream.pid, stream.stream_type,
                  info.codec != es::Codec::unknown ? es::codec_name(info.codec) : "-");
    }
    PidState& es_state = state(stream.pid);
    if (es_state.role == PidState::Role::kPat || es_state.role == PidState::Role::kPmt ||
        stream.pid < 0x20 || stream.pid == kNullPid) {
      continue;  // tables, and PIDs that carry no stream
    }
    es_state.role = carries_sections(stream, pmt->registration) ? PidState::Role::kSections
                                                                : PidState::Role::kPes;
    events::TableEntry entry;
    entry.key = {0, -1, stream.pid};
    entry.info = info;
    entry.language = stream.language;
    entry.program = pmt->program_number;
    entry.program_index = program_index;
    entry.stream_type = stream.stream_type;
    entry.sections = es_state.role == PidState::Role::kSections;
    events_.table(entry);
  }
}

void Demux::read_map_on(int pmt_pid, int number) {
  PidState& pmt = state(pmt_pid);
  if (pmt.role != PidState::Role::kPmt && pmt.role != PidState::Role::kPat) {
    // A PID that carried a stream may carry a map now (`cat` of two recordings): what the PAT
    // says replaces it.
    if (pmt.role != PidState::Role::kUnknown) events_.pid_taken_by_table(pmt_pid);
    pmt.role = PidState::Role::kPmt;
    pmt.program = number;
    pmt.sections = std::make_unique<SectionAssembler>();
    pmt.in_pes = false;
    pmt.unit_open = false;
    pmt.header.clear();
    pmt.told = false;
    pmt.units = 0;
    pmt.scrambled = 0;
  }
}

void Demux::table_damage(int pid, const char* table, SectionError why) {
  const char* what = why == SectionError::bad_length ? "its section_length is too short"
                     : why == SectionError::bad_body ? "a length inside it runs past its end"
                                                     : nullptr;
  if (what == nullptr) return;  // another table on the PID, or no long form: nothing amiss
  ++stats.table_errors;
  err_.printf("PID %04x: a %s section at byte %" PRIu64 " is impossible (%s), dropped\n", pid,
              table, packet_start_, what);
}

void Demux::report_at_end() {
  for (std::size_t pid = 0; pid < 8192; ++pid) {
    const PidState* s = find_state(static_cast<int>(pid));
    if (s == nullptr || s->role != PidState::Role::kPes || !s->told) continue;
    if (s->in_pes && s->pes_bounded && s->pes_left > 0) {
      ++stats.truncated;
      err_.printf("Input ends inside a PES packet of PID %04zx: %" PRId64 " of its %" PRId64
                  " payload bytes are there\n",
                  pid, s->pes_payload - s->pes_left, s->pes_payload);
    }
    if (s->units == 0 && s->scrambled > 0) {
      err_.printf("PID %04zx: all %" PRIu64 " of its packets are scrambled: nothing of it could "
                  "be written\n",
                  pid, s->scrambled);
    }
  }
}

}  // namespace ts
