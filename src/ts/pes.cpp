// PES packets reassembled per PID: the start of each, its header (across transport packets
// when it does not fit the first), then its payload to the handler, up to its length or the
// next start.
#include <cinttypes>

#include "common/bytes.h"
#include "pes/pes_header.h"
#include "ts/pid_state.h"
#include "ts/transport.h"

namespace ts {

namespace {

// How many bytes of a PES packet's start its header takes (start code, stream_id, length, and
// the PES header when the stream has one), from the first `have` bytes; 0 while they do not
// tell yet.
std::size_t pes_start_size(std::span<const std::uint8_t> have) {
  if (have.size() < 4) return 0;
  if (!has_pes_header(have[3])) return 6;
  if (have.size() < 9) return 0;
  return 6 + pes_header_size(have[7], have[8]);
}

}  // namespace

void Demux::end_unit(int pid, PidState& s) {
  if (!s.unit_open) return;
  s.unit_open = false;
  events_.unit_end({0, -1, pid});
}

void Demux::pes_damage(int pid, const char* what, std::uint64_t at) {
  err_.printf("PID %04x: %s at byte %" PRIu64 ", passed over\n", pid, what, at);
  events_.damage({{0, -1, pid}, events::DamageKind::kBrokenUnit, 1, at});
}

void Demux::pes(int pid, PidState& s, std::size_t left, bool unit_start) {
  BitReader& r = reader_;
  if (unit_start) {
    s.in_pes = false;
    end_unit(pid, s);
    if (!s.header.empty()) pes_damage(pid, "a PES header cut short", s.header_at);
    s.header.clear();
    // packet_start_code_prefix(24) stream_id(8) PES_packet_length(16), then the PES header
    // (none for private stream 2, padding and the other system streams).
    const std::span<const std::uint8_t> start = r.peek_ahead(std::min<std::size_t>(left, 9));
    const bool prefix = start.size() >= 3 ? start[0] == 0 && start[1] == 0 && start[2] == 1
                                          : std::equal(start.begin(), start.end(), "\0\0\1");
    if (!prefix) {
      pes_damage(pid, "a PES packet without its start code", packet_start_);
      r.skip_payload(left);
      return;
    }
    const std::size_t size = pes_start_size(start);
    if (size == 0 || size > left) {
      // The header goes on in the PID's next packet: kept until it is whole.
      s.header_at = packet_start_;
      r.read_payload(left, [&](const std::uint8_t* data, std::size_t n) {
        s.header.insert(s.header.end(), data, data + n);
      });
      return;
    }
    if (!begin_pes(pid, s, {}, left)) return;
  } else if (!s.header.empty()) {
    // More of a PES header that began in an earlier packet: as much as it takes, in steps
    // (the stream_id tells whether a PES header follows, its third byte how long it is).
    for (;;) {
      const std::size_t known = pes_start_size(s.header);
      const std::size_t target = known != 0 ? known : s.header.size() < 4 ? 4 : 9;
      if (s.header.size() >= target || left == 0) break;
      const std::size_t take = std::min(target - s.header.size(), left);
      r.read_payload(take, [&](const std::uint8_t* data, std::size_t n) {
        s.header.insert(s.header.end(), data, data + n);
      });
      left -= take;
    }
    const std::size_t known = pes_start_size(s.header);
    if (known == 0 || s.header.size() < known) return;  // on in the next packet
    const std::vector<std::uint8_t> header = std::move(s.header);
    s.header.clear();
    if (!begin_pes(pid, s, header, left)) return;
  }
  if (!s.in_pes) {
    r.skip_payload(left);
    return;
  }
  const std::size_t take =
      static_cast<std::size_t>(std::min<std::int64_t>(s.pes_left, static_cast<std::int64_t>(left)));
  const StreamKey key{0, -1, pid};
  r.read_payload(take, [&](const std::uint8_t* data, std::size_t size) {
    events_.payload(key, data, size, &r);
  });
  if (s.pes_left != kUnbounded) s.pes_left -= static_cast<std::int64_t>(take);
  if (s.pes_left == 0) {
    s.in_pes = false;
    end_unit(pid, s);
  }
  r.skip_payload(left - take);
}

bool Demux::begin_pes(int pid, PidState& s, std::span<const std::uint8_t> held, std::size_t& left) {
  BitReader& r = reader_;
  // The start of the PES packet: from `held` when it came in earlier packets, else from the
  // reader, which holds all of it in this one.
  int stream_id;
  std::uint32_t packet_length;
  if (held.empty()) {
    r.flush_bits(24);
    stream_id = static_cast<int>(r.get_bits(8));
    packet_length = r.get_bits(16);
    left -= 6;
  } else {
    stream_id = held[3];
    packet_length = load_be16(held, 4);
  }
  const std::uint64_t at = held.empty() ? packet_start_ : s.header_at;
  const bool trace = settings_.verbose_level >= 2;
  if (trace) {
    out_.printf("packet: pid=%04x stream_id=%02x ", static_cast<unsigned>(pid),
                static_cast<unsigned>(stream_id));
    out_.printf("packet_length=%d\n", static_cast<int>(packet_length));
  }
  std::int64_t payload_count = packet_length == 0 ? kUnbounded : packet_length;
  TimeStamps stamps;
  if (has_pes_header(stream_id)) {
    const bool pes_header = held.empty() ? r.show_bits(2) == 0b10 : (held[6] >> 6) == 0b10;
    if (!pes_header) {
      pes_damage(pid, "a PES header that is none", at);
      r.skip_payload(left);
      left = 0;
      return false;
    }
    if (held.empty()) {
      const std::uint32_t fields = r.show_bits(24);
      const std::size_t header = pes_header_size(static_cast<std::uint8_t>(fields >> 8),
                                                 static_cast<std::uint8_t>(fields));
      stamps = read_pes_header(r, out_, trace, payload_count);
      left -= header;
    } else {
      stamps = read_pes_header(held.subspan(6), out_, trace, payload_count);
    }
  }
  if (trace) {
    if (packet_length == 0) {
      out_.printf("N=unbounded\n");
    } else {
      out_.printf("N=%lld\n", static_cast<long long>(payload_count));
    }
  }
  events::Unit unit;
  unit.key = {0, -1, pid};
  unit.pts = stamps.pts;
  unit.dts = stamps.dts;
  unit.offset = at;
  unit.size = packet_length == 0 ? -1 : payload_count > 0 ? payload_count : 0;
  unit.mpeg2 = true;
  unit.in_view = left;
  if (stamps.pts) {
    if (s.time_break == events::TimeBreak::kNone && new_recording(s, *stamps.pts)) {
      s.time_break = events::TimeBreak::kJoin;
    }
    unit.time_break = s.time_break;
    s.time_break = events::TimeBreak::kNone;
    s.last_pts = stamps.pts;
    s.stamp_restarts = table_restarts_;
  }
  events_.unit_begin(unit, r);
  s.told = true;
  s.unit_open = true;
  ++s.units;
  s.in_pes = payload_count > 0;
  if (!s.in_pes) end_unit(pid, s);
  s.pes_left = payload_count > 0 ? payload_count : 0;
  s.pes_payload = s.pes_left;
  s.pes_bounded = packet_length != 0;
  return true;
}

}  // namespace ts
