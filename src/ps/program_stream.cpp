#include "ps/program_stream.h"

#include <cinttypes>
#include <cstring>

#include "common/bytes.h"

#include "pes/clock_field.h"
#include "pes/pes_header.h"
#include "events/stream_key.h"
#include "psi/psi.h"

namespace {

// Acts on one start code, already consumed. Returns false for the end code.
bool dispatch(Demux& d, std::uint32_t code) {
  if (code == kEndCode) {
    d.stats.end_codes.push_back(d.reader.byte_position() - 4);
    return false;
  }
  if (code == kPackStartCode) {
    parse_pack_header(d);
  } else if (code == kSystemHeaderStartCode) {
    parse_system_header(d);
  } else if (code >= kFirstPacketStartCode) {
    parse_packet(d, static_cast<int>(code & 0xFF));
  } else if (!d.settings.quiet) {
    d.out.printf("Unexpected startcode %08lx (ignored)\n", static_cast<unsigned long>(code));
  }
  return true;
}

// Consumes the bytes, in the reader's buffer, that the byte-at-a-time loops of
// next_start_code and next_start_code_or_end below would consume at once: each one with
// three more real input bytes after it and not the start of a prefix 0x000001. Counts them
// as skipped; the rest (the end of the input, what is not read yet) is left to those loops.
void skip_to_prefix_in_view(Demux& d) {
  const std::span<const std::uint8_t> view = d.reader.peek_bytes(UINT64_MAX);
  if (view.size() < 4 || (view[0] == 0 && view[1] == 0 && view[2] == 1)) return;
  const std::size_t last = view.size() - 4;  // the last position with three bytes after it
  std::size_t at = 0;
  while (at <= last) {
    const void* const zero = std::memchr(view.data() + at, 0, last + 1 - at);
    if (zero == nullptr) {
      at = last + 1;
      break;
    }
    at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - view.data());
    if (view[at + 1] == 0 && view[at + 2] == 1) break;
    ++at;
  }
  d.reader.skip_in_view(at);
  d.stats.skipped_bytes += at;
}

// next_start_code for the read-to-end loop: false when the input ends first. The bytes
// before the end count as skipped, unless they are the whole prefix 0x000001: that is a
// start code cut short, and throws EndOfInput as a structure would.
bool next_start_code_or_end(Demux& d) {
  BitReader& r = d.reader;
  r.byte_align();
  for (;;) {
    // Nearly always a start code is right here; else on to the next one in view at once.
    if (r.real_bytes_ahead() >= 4 && r.show_bits(24) == 0x000001) return true;
    skip_to_prefix_in_view(d);
    const std::size_t ahead = r.real_bytes_ahead();
    if (ahead < 4) {
      if (ahead == 3 && r.show_bits(24) == 0x000001) {
        d.structure_start = r.byte_position();
        d.structure_size = 4;
        d.structure_name = "a start code";
        d.structure_stream = -1;
        r.get_bits(32);  // past the end: throws
      }
      d.stats.skipped_bytes += ahead;
      r.skip_payload(ahead);
      return false;
    }
    if (r.show_bits(24) == 0x000001) return true;
    r.flush_bits(8);
    ++d.stats.skipped_bytes;
  }
}

}  // namespace

void demux_stream(Demux& d) {
  for (;;) {
    next_start_code(d);
    if (!dispatch(d, d.reader.get_bits(32))) return;
  }
}

namespace {

// The warning for the structure that the end of the input cut short.
void report_cut(Demux& d) {
  ++d.stats.truncated;
  const std::uint64_t there = d.reader.input_length() - d.structure_start;
  const std::string what =
      std::string(d.structure_name) +
      (d.structure_stream >= 0 ? " of stream " + stream_key_name({d.structure_stream, -1}) : "");
  if (d.structure_size != 0) {
    d.err.printf("Input ends inside %s: %" PRIu64 " of its %" PRIu64 " bytes are there\n",
                 what.c_str(), there, d.structure_size);
  } else {
    d.err.printf("Input ends inside %s: %" PRIu64 " bytes are there\n", what.c_str(), there);
  }
}

}  // namespace

bool demux_to_end(Demux& d) {
  d.to_end = true;
  d.reader.end_of_input_throws();
  try {
    while (next_start_code_or_end(d)) {
      d.structure_start = d.reader.byte_position();
      d.structure_size = 0;
      d.structure_name = "a start code";
      d.structure_stream = -1;
      dispatch(d, d.reader.get_bits(32));
      // A structure can be read whole from fewer bytes than its length says (a system
      // header's entries end at the first 0 bit): the end of the input tells it was cut.
      if (d.structure_size != 0 && d.reader.real_bytes_ahead() < 8 &&
          d.reader.input_length() < d.structure_start + d.structure_size) {
        report_cut(d);
        return false;
      }
    }
    return true;
  } catch (const EndOfInput&) {
    report_cut(d);
    return false;
  }
}

void next_start_code(Demux& d) {
  d.reader.byte_align();
  // Nearly always a start code is right here; else on to the next one in view at once.
  while (d.reader.show_bits(24) != 0x000001) {
    skip_to_prefix_in_view(d);
    if (d.reader.show_bits(24) == 0x000001) return;
    d.reader.flush_bits(8);
    ++d.stats.skipped_bytes;
  }
}

void parse_pack_header(Demux& d) {
  BitReader& r = d.reader;
  const std::uint64_t at = r.byte_position() - 4;
  ClockField scr;
  std::uint32_t scr_extension = 0;
  std::uint32_t mux_rate;
  const bool mpeg2 = r.show_bits(2) == 0b01;
  d.pack = mpeg2 ? Demux::Pack::kMpeg2 : Demux::Pack::kMpeg1;
  ++(mpeg2 ? d.stats.mpeg2_packs : d.stats.mpeg1_packs);
  d.structure_name = "a pack header";
  d.structure_size = mpeg2 ? 14 : 12;
  // The fields after the start code, 10 bytes (MPEG-2) or 8, read at once when they lie in
  // the buffer, as the bit by bit reading below would read them.
  const std::span<const std::uint8_t> in_view = r.peek_bytes(10);
  if (in_view.size() == 10) {
    const std::uint64_t w = load_be64(in_view.data());
    const int top = mpeg2 ? 61 : 59;  // the first bit of SCR[32..30]
    scr.hi = static_cast<std::uint32_t>(w >> (top - 2)) & 0x7;
    scr.mid = static_cast<std::uint32_t>(w >> (top - 18)) & 0x7FFF;
    scr.lo = static_cast<std::uint32_t>(w >> (top - 34)) & 0x7FFF;
    std::size_t size = 8;
    if (mpeg2) {
      // ... SCR_ext(9) 1 | program_mux_rate(22) 1 1 | reserved(5) pack_stuffing_length(3)
      scr_extension = static_cast<std::uint32_t>(w >> 17) & 0x1FF;
      mux_rate = (static_cast<std::uint32_t>(w & 0xFFFF) << 6) | (in_view[8] >> 2);
      size = 10 + (in_view[9] & 7u);
      d.structure_size += in_view[9] & 7u;
    } else {
      // ... 1 | mux_rate(22) | 1
      mux_rate = static_cast<std::uint32_t>(w >> 1) & 0x3FFFFF;
    }
    if (size <= in_view.size()) {
      r.skip_in_view(size);
    } else {
      r.skip_payload(size);  // stuffing past what is in view
    }
  } else if (mpeg2) {
    // '01' | SCR[32..30] 1 | SCR[29..15] 1 | SCR[14..0] 1 | SCR_ext(9) 1 |
    // program_mux_rate(22) 1 1 | reserved(5) pack_stuffing_length(3) | stuffing bytes
    r.flush_bits(2);
    scr = read_clock_field(r);
    scr_extension = r.get_bits(9);
    r.flush_bits(1);
    mux_rate = r.get_bits(22);
    r.flush_bits(2);
    r.flush_bits(5);
    const std::uint32_t stuffing_length = r.get_bits(3);
    d.structure_size += stuffing_length;
    for (std::uint32_t stuffing = stuffing_length; stuffing > 0; --stuffing) r.flush_bits(8);
  } else {
    // '0010' | SCR[32..30] 1 | SCR[29..15] 1 | SCR[14..0] 1 | 1 | mux_rate(22) | 1
    r.flush_bits(4);
    scr = read_clock_field(r);
    r.flush_bits(1);
    mux_rate = r.get_bits(22);
    r.flush_bits(1);
  }
  if (d.clocks) d.events.clock({-1, clock_value(scr), scr_extension, at});
  if (d.settings.verbose_level >= 2) {
    d.out.printf("pack: sys_clock_ref=%s,", format_clock(scr).c_str());
    d.out.printf(" mux_rate=%ld\n", static_cast<long>(mux_rate));
  }
}

void parse_system_header(Demux& d) {
  BitReader& r = d.reader;
  // header_length(16) | 1 | rate_bound(22) | 1 | audio_bound(6) fixed CSPS |
  // audio_lock video_lock 1 video_bound(5) | reserved(8)
  d.structure_name = "a system header";
  const std::uint32_t header_length = r.get_bits(16);
  d.structure_size = 6 + header_length;
  r.flush_bits(1);
  const std::uint32_t rate_bound = r.get_bits(22);
  r.flush_bits(1);
  const std::uint32_t audio_bound = r.get_bits(6);
  const std::uint32_t fixed = r.get_one_bit();
  const std::uint32_t csps = r.get_one_bit();
  const std::uint32_t audio_lock = r.get_one_bit();
  const std::uint32_t video_lock = r.get_one_bit();
  r.flush_bits(1);
  const std::uint32_t video_bound = r.get_bits(5);
  const std::uint32_t reserved = r.get_bits(8);
  const bool trace = d.settings.verbose_level >= 1;
  if (trace) {
    d.out.printf(
        "system: header_length=%d, rate_bound=%ld, audio_bound=%d, fixed=%d, CSPS=%d, "
        "audio_lock=%d, video_lock=%d, video_bound=%d reserved=%d\n",
        static_cast<int>(header_length), static_cast<long>(rate_bound),
        static_cast<int>(audio_bound), static_cast<int>(fixed), static_cast<int>(csps),
        static_cast<int>(audio_lock), static_cast<int>(video_lock), static_cast<int>(video_bound),
        static_cast<int>(reserved));
  }
  // Stream entries, as long as the next bit is 1:
  // stream_id(8) | '11' STD_buffer_bound_scale(1) STD_buffer_size_bound(13)
  while (r.show_bits(1) == 1) {
    const std::uint32_t stream_id = r.get_bits(8);
    r.flush_bits(2);
    const std::uint32_t bound_scale = r.get_bits(1);
    const std::uint32_t size_bound = r.get_bits(13);
    if (trace) {
      d.out.printf("stream_id=%02x, STD_buffer_bound_scale=%d, STD_buffer_size_bound=%d\n",
                   static_cast<unsigned>(stream_id), static_cast<int>(bound_scale),
                   static_cast<int>(size_bound));
    }
  }
}

namespace {

// The header fields of an MPEG-1 packet after packet_length; subtracts each byte consumed.
void read_mpeg1_fields(Demux& d, std::int64_t& payload_count, TimeStamps& stamps,
                       bool trace) {
  BitReader& r = d.reader;
  // Stuffing: 0xff bytes, as many as packet_length holds. A packet that is all stuffing
  // (padding from some muxers) has no further field: its last byte is not followed by 0x0f.
  while (payload_count > 0 && r.show_bits(8) == 0xFF) {
    r.flush_bits(8);
    --payload_count;
  }
  if (payload_count == 0) return;
  // '01' STD_buffer_scale(1) STD_buffer_size(13)
  if (r.show_bits(2) == 0b01) {
    r.flush_bits(2);
    const std::uint32_t scale = r.get_one_bit();
    const std::uint32_t size = r.get_bits(13);
    payload_count -= 2;
    if (trace) {
      d.out.printf("STD_buffer_scale=%d, ", static_cast<int>(scale));
      d.out.printf("STD_buffer_size=%d\n", static_cast<int>(size));
    }
  }
  const std::uint32_t pattern = r.show_bits(4);
  if (pattern == 0b0010) {  // '0010' PTS(36)
    stamps = read_time_stamps(r, d.out, false, trace);
    payload_count -= 5;
  } else if (pattern == 0b0011) {  // '0011' PTS(36) '0001' DTS(36)
    stamps = read_time_stamps(r, d.out, true, trace);
    payload_count -= 10;
  } else {
    // No time stamps: the byte 0x0f stands in their place.
    --payload_count;
    if (r.get_bits(8) != 0x0F) d.err.write("0x0f expected!\n");
  }
}

}  // namespace

namespace {

// The program stream map, looked at and left in place (the packet then goes on as a unit of
// its own stream, bc):
// what it says of each stream goes to the handler as table entries, for the streams met
// after it.
void read_program_stream_map(Demux& d, std::uint32_t packet_length) {
  const std::span<const std::uint8_t> body = d.reader.peek_ahead(packet_length);
  if (body.size() < packet_length) return;  // cut short by the end of the input
  std::vector<std::uint8_t> packet = {0x00, 0x00, 0x01, static_cast<std::uint8_t>(kProgramStreamMapId),
                                      static_cast<std::uint8_t>(packet_length >> 8),
                                      static_cast<std::uint8_t>(packet_length)};
  packet.insert(packet.end(), body.begin(), body.end());
  const std::optional<psi::ProgramStreamMap> map = psi::parse_program_stream_map(packet);
  if (!map || !map->current_next) return;
  for (const psi::PsmStream& stream : map->streams) {
    events::TableEntry entry;
    entry.key = {stream.stream_id, -1};
    entry.info = psi::classify(stream, map->registration);
    entry.language = stream.language;
    entry.stream_type = stream.stream_type;
    d.events.table(entry);
  }
}

}  // namespace

int substream_header_length(int substream) {
  if (substream >= 0x80 && substream <= 0x9F) return 4;
  if (substream >= 0xA0 && substream <= 0xA7) return 7;
  return 1;
}

namespace {

// The packet's unit, its payload and its end, to the handler: max(payload_count, 0) bytes
// are consumed. Private stream 1 split into substreams loses its substream header here.
void report_unit(Demux& d, int stream_id, bool mpeg2, std::int64_t payload_count,
                 const TimeStamps& stamps) {
  BitReader& r = d.reader;
  std::uint64_t count = payload_count > 0 ? static_cast<std::uint64_t>(payload_count) : 0;
  events::Unit unit;
  unit.key = {stream_id, -1};
  unit.pts = stamps.pts;
  unit.dts = stamps.dts;
  unit.offset = d.structure_start;
  unit.mpeg2 = mpeg2;
  std::uint8_t header[7];  // the substream header, as far as it is read
  if (stream_id == kPrivateStream1Id && mpeg2 && d.split_private_stream_1) {
    if (count == 0) {
      d.events.damage({{stream_id, -1}, events::DamageKind::kNoSubstream, 1, d.structure_start});
      return;
    }
    const int substream = static_cast<int>(r.show_bits(8));
    const auto length = static_cast<std::uint64_t>(substream_header_length(substream));
    unit.key.substream = substream;
    if (count < length) {
      unit.cut = true;
    } else {
      for (std::uint64_t i = 0; i < length; ++i) header[i] = static_cast<std::uint8_t>(r.get_bits(8));
      count -= length;
      if (length == 7) unit.lpcm_header = {header + 4, 3};
    }
  }
  unit.size = static_cast<std::int64_t>(count);
  unit.in_view = unit.cut ? 0 : count;
  d.events.unit_begin(unit, r);
  if (unit.cut) {
    r.skip_payload(count);
    return;
  }
  const StreamKey key = unit.key;
  r.read_payload(count, [&](const std::uint8_t* data, std::size_t size) {
    d.events.payload(key, data, size, &r);
  });
  d.events.unit_end(key);
}

}  // namespace

void parse_packet(Demux& d, int stream_id) {
  BitReader& r = d.reader;
  const bool trace = d.settings.verbose_level >= 2;
  d.structure_start = r.byte_position() - 4;
  d.structure_name = "a packet";
  d.structure_stream = stream_id;
  const std::uint32_t packet_length = r.get_bits(16);
  d.structure_size = 6 + packet_length;
  // Header bytes after packet_length are subtracted as they are consumed. 64 bits wide, so
  // no run of stuffing bytes can overflow it.
  std::int64_t payload_count = packet_length;
  if (trace) {
    d.out.printf("packet: stream_id=%02x ", static_cast<unsigned>(stream_id));
    d.out.printf("packet_length=%d\n", static_cast<int>(packet_length));
  }
  // Before any pack header, the '10' bits that begin a PES header tell an MPEG-2 packet.
  const bool mpeg2 = d.pack == Demux::Pack::kMpeg2 ||
                     (d.pack == Demux::Pack::kNone && r.show_bits(2) == 0b10);
  TimeStamps stamps;
  bool pes = false;
  if (mpeg2 && stream_id == kProgramStreamMapId) read_program_stream_map(d, packet_length);
  if (mpeg2 && !has_pes_header(stream_id)) {
    // The whole packet_length is passed over below.
  } else if (mpeg2 && r.show_bits(2) == 0b10) {
    pes = true;
    ++d.stats.pes_packets;
    const BoundedPesHeader header =
        read_bounded_pes_header(r, d.out, trace, packet_length, payload_count);
    if (!header.fits) {
      // Read on, the header would take the next structure's bytes for its own: the rest of
      // the packet is passed over, and the next structure read where the packet ends.
      d.err.printf("Packet of stream %02x: its PES header runs past its end; passed over\n",
                   static_cast<unsigned>(stream_id));
      r.skip_payload(static_cast<std::uint64_t>(payload_count));
      if (trace) d.out.printf("N=0\n");
      // Split into substreams, private stream 1 has lost the byte that tells which.
      const bool untold = stream_id == kPrivateStream1Id && d.split_private_stream_1;
      d.events.damage({{stream_id, -1},
                       untold ? events::DamageKind::kNoSubstream : events::DamageKind::kHeaderPastEnd,
                       1, d.structure_start});
      return;
    }
    stamps = header.stamps;
  } else if (stream_id != kPrivateStream2Id) {
    read_mpeg1_fields(d, payload_count, stamps, trace);
    ++d.stats.mpeg1_packets;
  }
  if (trace) d.out.printf("N=%lld\n", static_cast<long long>(payload_count));
  report_unit(d, stream_id, pes, payload_count, stamps);
}
