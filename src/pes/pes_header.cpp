#include "pes/pes_header.h"

#include "pes/clock_field.h"

std::uint64_t read_time_stamps(BitReader& r, Console& out, bool with_dts, bool trace) {
  r.flush_bits(4);
  const ClockField pts = read_clock_field(r);
  if (!with_dts) {
    if (trace) out.printf("presentation_time_stamp=%s\n", format_clock(pts).c_str());
    return clock_value(pts);
  }
  r.flush_bits(4);
  const ClockField dts = read_clock_field(r);
  if (trace) {
    out.printf("presentation_time_stamp=%s,", format_clock(pts).c_str());
    out.printf("decoding_time_stamp=%s\n", format_clock(dts).c_str());
  }
  return clock_value(pts);
}

std::optional<std::uint64_t> read_pes_header(BitReader& r, Console& out, bool trace,
                                             std::int64_t& payload_count) {
  r.flush_bits(2);
  r.get_bits(2);
  for (int flag = 0; flag < 4; ++flag) r.get_bits(1);
  const std::uint32_t pts_dts_flags = r.get_bits(2);
  for (int flag = 0; flag < 6; ++flag) r.get_bits(1);
  const std::uint32_t header_data_length = r.get_bits(8);
  std::optional<std::uint64_t> pts;
  std::uint32_t read = 0;
  if (pts_dts_flags >= 0b10) {
    pts = read_time_stamps(r, out, pts_dts_flags == 0b11, trace);
    read = pts_dts_flags == 0b11 ? 10 : 5;
  }
  for (std::uint32_t rest = header_data_length > read ? header_data_length - read : 0; rest > 0;
       --rest) {
    r.flush_bits(8);
  }
  payload_count -= 3 + static_cast<std::int64_t>(header_data_length);
  return pts;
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

std::optional<std::uint64_t> read_pes_header(std::span<const std::uint8_t> h, Console& out,
                                             bool trace, std::int64_t& payload_count) {
  const std::uint32_t pts_dts_flags = h[1] >> 6;
  const std::uint32_t header_data_length = h[2];
  std::optional<std::uint64_t> pts;
  if (pts_dts_flags >= 0b10) {
    const ClockField p = clock_from(&h[3]);
    pts = clock_value(p);
    if (trace && pts_dts_flags == 0b11) {
      out.printf("presentation_time_stamp=%s,", format_clock(p).c_str());
      out.printf("decoding_time_stamp=%s\n", format_clock(clock_from(&h[8])).c_str());
    } else if (trace) {
      out.printf("presentation_time_stamp=%s\n", format_clock(p).c_str());
    }
  }
  payload_count -= 3 + static_cast<std::int64_t>(header_data_length);
  return pts;
}
