#include "pes/pes_header.h"

#include <algorithm>

#include "pes/clock_field.h"

namespace {

// The trace line of a PTS, or of a PTS and the DTS after it.
void trace_time_stamps(Console& out, const ClockField& pts, const ClockField* dts) {
  if (dts == nullptr) {
    out.printf("presentation_time_stamp=%s\n", format_clock(pts).c_str());
    return;
  }
  out.printf("presentation_time_stamp=%s,", format_clock(pts).c_str());
  out.printf("decoding_time_stamp=%s\n", format_clock(*dts).c_str());
}

}  // namespace

TimeStamps read_time_stamps(BitReader& r, Console& out, bool with_dts, bool trace) {
  r.flush_bits(4);
  const ClockField pts = read_clock_field(r);
  ClockField dts;
  if (with_dts) {
    r.flush_bits(4);
    dts = read_clock_field(r);
  }
  if (trace) trace_time_stamps(out, pts, with_dts ? &dts : nullptr);
  TimeStamps stamps{clock_value(pts), std::nullopt};
  if (with_dts) stamps.dts = clock_value(dts);
  return stamps;
}

namespace {

// The 3 bytes after packet_length: the flags and PES_header_data_length.
struct PesFlags {
  std::uint32_t pts_dts_flags;
  std::uint32_t header_data_length;
};

PesFlags read_pes_flags(BitReader& r) {
  // '10' scrambling(2) priority alignment copyright original | PTS_DTS_flags(2) ESCR ES_rate
  // DSM_trick additional_copy CRC extension | PES_header_data_length(8): one read of 24 bits.
  const std::uint32_t fields = r.get_bits(24);
  return {(fields >> 14) & 3, fields & 0xFF};
}

// The bytes of the time stamps that PTS_DTS_flags announce.
std::uint32_t time_stamp_bytes(std::uint32_t pts_dts_flags) {
  return pts_dts_flags == 0b11 ? 10 : pts_dts_flags == 0b10 ? 5 : 0;
}

// The time stamps and the rest of the header data, after the flags.
TimeStamps read_pes_header_data(BitReader& r, Console& out, bool trace, const PesFlags& flags,
                                std::int64_t& payload_count) {
  TimeStamps stamps;
  const std::uint32_t read = time_stamp_bytes(flags.pts_dts_flags);
  if (read > 0) stamps = read_time_stamps(r, out, flags.pts_dts_flags == 0b11, trace);
  for (std::uint32_t rest = flags.header_data_length > read ? flags.header_data_length - read : 0;
       rest > 0; --rest) {
    r.flush_bits(8);
  }
  payload_count -= 3 + static_cast<std::int64_t>(flags.header_data_length);
  return stamps;
}

}  // namespace

TimeStamps read_pes_header(BitReader& r, Console& out, bool trace, std::int64_t& payload_count) {
  return read_pes_header_data(r, out, trace, read_pes_flags(r), payload_count);
}

BoundedPesHeader read_bounded_pes_header(BitReader& r, Console& out, bool trace,
                                         std::uint32_t packet_length,
                                         std::int64_t& payload_count) {
  if (packet_length < 3) {
    payload_count = packet_length;
    return {false, {}};
  }
  const PesFlags flags = read_pes_flags(r);
  const std::uint32_t header =
      3 + std::max(flags.header_data_length, time_stamp_bytes(flags.pts_dts_flags));
  if (header > packet_length) {
    payload_count = packet_length - 3;
    return {false, {}};
  }
  return {true, read_pes_header_data(r, out, trace, flags, payload_count)};
}

namespace {

// A clock field from its five stored bytes: pattern(4) hi(3) 1 | mid(15) 1 | lo(15) 1.
ClockField clock_from(const std::uint8_t* b) {
  ClockField c;
  c.hi = (b[0] >> 1) & 0x7;
  c.mid = (static_cast<std::uint32_t>(b[1]) << 7) | (b[2] >> 1);
  c.lo = (static_cast<std::uint32_t>(b[3]) << 7) | (b[4] >> 1);
  return c;
}

}  // namespace

TimeStamps read_pes_header(std::span<const std::uint8_t> h, Console& out, bool trace,
                           std::int64_t& payload_count) {
  const std::uint32_t pts_dts_flags = h[1] >> 6;
  const std::uint32_t header_data_length = h[2];
  TimeStamps stamps;
  if (pts_dts_flags >= 0b10) {
    const ClockField p = clock_from(&h[3]);
    const ClockField d = pts_dts_flags == 0b11 ? clock_from(&h[8]) : ClockField{};
    stamps.pts = clock_value(p);
    if (pts_dts_flags == 0b11) stamps.dts = clock_value(d);
    if (trace) trace_time_stamps(out, p, pts_dts_flags == 0b11 ? &d : nullptr);
  }
  payload_count -= 3 + static_cast<std::int64_t>(header_data_length);
  return stamps;
}
