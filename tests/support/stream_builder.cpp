/*
 * Packs integers bit by bit into a growing byte vector, and composes from that the headers and
 * packets of MPEG program streams. A builder fills a local BitWriter in wire order, takes its
 * bytes out once the fields add up to whole bytes, and appends the payload after them. Length and
 * flag fields follow from the data unless the caller's header struct overrides them; an override
 * changes the field alone, so a test can build a header that contradicts its contents.
 */
#include "support/stream_builder.h"

#include <cstdio>
#include <cstdlib>

// Goes from bit bits - 1 down to 0 and opens a zero byte whenever the last one is full, so the OR
// has clear bits to set. Bits of value above the field are dropped. On an empty writer put(2, 4)
// leaves 0x20 with 4 bits used; put(5, 3) then makes it 0x2A with 7 used.
void BitWriter::put(std::uint64_t value, int bits) {
  for (int i = bits - 1; i >= 0; --i) {
    if (used_bits_ == 0) bytes_.push_back(0);
    bytes_.back() |= static_cast<std::uint8_t>(((value >> i) & 1) << (7 - used_bits_));
    used_bits_ = (used_bits_ + 1) % 8;
  }
}

// Writes 40 bits, so a clock does not disturb byte alignment. The shifted values need no masks, as
// put keeps just the low bits. Pattern 2 with 3600 gives 21 00 01 1C 21.
void BitWriter::put_clock(int pattern, std::uint64_t value33) {
  put(static_cast<std::uint64_t>(pattern), 4);
  put(value33 >> 30, 3);
  put(1, 1);
  put(value33 >> 15, 15);
  put(1, 1);
  put(value33, 15);
  put(1, 1);
}

// The reference points into the writer, so it is valid until the next put or the writer's end.
const Bytes& BitWriter::bytes() const {
  // Bits short of a byte would be dropped: a builder's fault, in every build type.
  if (used_bits_ != 0) {
    std::fprintf(stderr, "BitWriter: %d bits short of a byte\n", 8 - used_bits_);
    std::abort();
  }
  return bytes_;
}

Bytes pack_header(std::uint64_t scr, std::uint32_t mux_rate) {
  BitWriter w;
  w.put(0x000001BA, 32);
  w.put_clock(0b0010, scr);
  w.put(1, 1);
  w.put(mux_rate, 22);
  w.put(1, 1);
  return w.bytes();
}

Bytes system_header(const SystemHeader& h) {
  BitWriter w;
  w.put(0x000001BB, 32);
  // Six bytes of fixed fields follow the length, then three for each stream entry: two streams
  // give 12.
  w.put(static_cast<std::uint64_t>(
            h.header_length.value_or(6 + 3 * static_cast<int>(h.streams.size()))),
        16);
  w.put(1, 1);
  w.put(h.rate_bound, 22);
  w.put(1, 1);
  w.put(static_cast<std::uint64_t>(h.audio_bound), 6);
  w.put(static_cast<std::uint64_t>(h.fixed), 1);
  w.put(static_cast<std::uint64_t>(h.csps), 1);
  w.put(static_cast<std::uint64_t>(h.audio_lock), 1);
  w.put(static_cast<std::uint64_t>(h.video_lock), 1);
  w.put(1, 1);
  w.put(static_cast<std::uint64_t>(h.video_bound), 5);
  w.put(static_cast<std::uint64_t>(h.reserved), 8);
  for (const StreamEntry& s : h.streams) {
    w.put(static_cast<std::uint64_t>(s.stream_id), 8);
    w.put(0b11, 2);
    w.put(static_cast<std::uint64_t>(s.bound_scale), 1);
    w.put(static_cast<std::uint64_t>(s.size_bound), 13);
  }
  return w.bytes();
}

Bytes packet(int stream_id, const Bytes& payload, const PacketHeader& h) {
  BitWriter fields;
  if (stream_id != 0xBF) {
    for (int i = 0; i < h.stuffing; ++i) fields.put(0xFF, 8);
    if (h.std_buffer) {
      fields.put(0b01, 2);
      fields.put(static_cast<std::uint64_t>(h.std_buffer->first), 1);
      fields.put(static_cast<std::uint64_t>(h.std_buffer->second), 13);
    }
    // A dts without a pts is ignored, and the marker byte is written instead.
    if (h.pts && h.dts) {
      fields.put_clock(0b0011, *h.pts);
      fields.put_clock(0b0001, *h.dts);
    } else if (h.pts) {
      fields.put_clock(0b0010, *h.pts);
    } else {
      fields.put(static_cast<std::uint64_t>(h.marker_byte), 8);
    }
  }
  BitWriter w;
  w.put(0x00000100u | static_cast<std::uint32_t>(stream_id), 32);
  // Counts what follows the length field: 2 stuffing bytes, a pts of 5 and a payload of 10 give
  // 17.
  const std::size_t length = fields.bytes().size() + payload.size();
  w.put(static_cast<std::uint64_t>(h.packet_length.value_or(static_cast<int>(length))), 16);
  Bytes out = w.bytes();
  out.insert(out.end(), fields.bytes().begin(), fields.bytes().end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes pack_header_mpeg2(std::uint64_t scr, std::uint32_t mux_rate, int stuffing, int scr_ext) {
  return pack_header_mpeg2_stuffed(scr, mux_rate, Bytes(static_cast<std::size_t>(stuffing), 0xFF),
                                   scr_ext);
}

Bytes pack_header_mpeg2_stuffed(std::uint64_t scr, std::uint32_t mux_rate, const Bytes& stuffing,
                                int scr_ext) {
  BitWriter w;
  w.put(0x000001BA, 32);
  w.put(0b01, 2);
  w.put(scr >> 30, 3);
  w.put(1, 1);
  w.put(scr >> 15, 15);
  w.put(1, 1);
  w.put(scr, 15);
  w.put(1, 1);
  w.put(static_cast<std::uint64_t>(scr_ext), 9);
  w.put(1, 1);
  w.put(mux_rate, 22);
  w.put(0b11, 2);
  w.put(0b11111, 5);
  // Three bits hold at most 7, which bounds the stuffing a caller may pass.
  w.put(stuffing.size(), 3);
  Bytes out = w.bytes();
  out.insert(out.end(), stuffing.begin(), stuffing.end());
  return out;
}

Bytes pes_packet(int stream_id, const Bytes& payload, const PesHeader& h) {
  BitWriter data;  // the header data after PES_header_data_length
  if (h.pts && h.dts) {
    data.put_clock(0b0011, *h.pts);
    data.put_clock(0b0001, *h.dts);
  } else if (h.pts) {
    data.put_clock(0b0010, *h.pts);
  }
  for (int i = 0; i < h.header_stuffing; ++i) data.put(0xFF, 8);
  // A pts alone gives 2, both stamps give 3; an override leaves the stamps in data as they are.
  const int flags = h.pts_dts_flags.value_or(h.pts ? (h.dts ? 0b11 : 0b10) : 0b00);
  BitWriter fields;
  fields.put(0b10, 2);
  fields.put(0, 2);  // not scrambled
  fields.put(0, 1);
  fields.put(1, 1);  // data alignment
  fields.put(0, 1);
  fields.put(1, 1);  // original
  fields.put(static_cast<std::uint64_t>(flags), 2);
  fields.put(0, 6);
  fields.put(static_cast<std::uint64_t>(
                 h.header_data_length.value_or(static_cast<int>(data.bytes().size()))),
             8);
  BitWriter w;
  w.put(0x00000100u | static_cast<std::uint32_t>(stream_id), 32);
  // The 3 is the two flag bytes and the header data length byte: 500 payload bytes with a pts give
  // 508.
  const std::size_t length = 3 + data.bytes().size() + payload.size();
  w.put(static_cast<std::uint64_t>(h.packet_length.value_or(static_cast<int>(length))), 16);
  Bytes out = w.bytes();
  out.insert(out.end(), fields.bytes().begin(), fields.bytes().end());
  out.insert(out.end(), data.bytes().begin(), data.bytes().end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes raw_packet(int stream_id, const Bytes& payload) {
  BitWriter w;
  w.put(0x00000100u | static_cast<std::uint32_t>(stream_id), 32);
  w.put(payload.size(), 16);
  Bytes out = w.bytes();
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes end_code() { return {0x00, 0x00, 0x01, 0xB9}; }

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes counting_bytes(std::size_t n, std::uint8_t first) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
