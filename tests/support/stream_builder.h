#pragma once

// Builds system-stream fixtures field by field, so that a test shows the structure it feeds
// in rather than raw hex. Fields are written most significant bit first; every builder
// returns whole bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

class BitWriter {
 public:
  // Appends the low `bits` bits of `value` (0 <= bits <= 64).
  void put(std::uint64_t value, int bits);
  // Appends a clock field after its 4-bit pattern: pattern(4) hi(3) 1 mid(15) 1 lo(15) 1.
  void put_clock(int pattern, std::uint64_t value33);
  // Appends zero bits up to the end of the byte being written (none when it is complete).
  void align() {
    if (used_bits_ != 0) put(0, 8 - used_bits_);
  }
  // REQUIRES: a whole number of bytes written.
  const Bytes& bytes() const;

 private:
  Bytes bytes_;
  int used_bits_ = 0;  // bits used in the last byte, 0 when it is complete
};

// '0010' SCR(33 with markers) 1 mux_rate(22) 1
Bytes pack_header(std::uint64_t scr, std::uint32_t mux_rate);

struct StreamEntry {
  int stream_id;
  int bound_scale;
  int size_bound;
};
struct SystemHeader {
  std::uint32_t rate_bound = 1750;
  int audio_bound = 1;
  int fixed = 0;
  int csps = 0;
  int audio_lock = 1;
  int video_lock = 1;
  int video_bound = 1;
  int reserved = 0xFF;
  std::vector<StreamEntry> streams;
  std::optional<int> header_length;  // default: the true length
};
Bytes system_header(const SystemHeader& h);

struct PacketHeader {
  int stuffing = 0;                               // 0xff bytes
  std::optional<std::pair<int, int>> std_buffer;  // scale, size
  std::optional<std::uint64_t> pts;
  std::optional<std::uint64_t> dts;  // only with pts
  int marker_byte = 0x0F;            // written when there is no pts
  std::optional<int> packet_length;  // default: the true length
};
// The start code with `stream_id`, packet_length and the header fields, then `payload`.
// Stream 0xbf gets no header fields.
Bytes packet(int stream_id, const Bytes& payload, const PacketHeader& h = {});

// MPEG-2 program stream pack:
// '01' SCR(33 with markers) SCR_ext(9) 1 program_mux_rate(22) 1 1 reserved(5) stuffing_length(3)
// then `stuffing` bytes of 0xff.
Bytes pack_header_mpeg2(std::uint64_t scr, std::uint32_t mux_rate, int stuffing = 0,
                        int scr_ext = 0);
// The same with the stuffing bytes given (up to 7, whatever they hold).
Bytes pack_header_mpeg2_stuffed(std::uint64_t scr, std::uint32_t mux_rate, const Bytes& stuffing,
                                int scr_ext = 0);

struct PesHeader {
  std::optional<std::uint64_t> pts;
  std::optional<std::uint64_t> dts;       // only with pts
  std::optional<int> pts_dts_flags;       // default: from pts and dts
  int header_stuffing = 0;                // 0xff bytes after the time stamps
  std::optional<int> header_data_length;  // default: the true length
  std::optional<int> packet_length;       // default: the true length
};
// An MPEG-2 PES packet: start code, packet_length, '10' flags, PES_header_data_length, time
// stamps, header stuffing, payload.
Bytes pes_packet(int stream_id, const Bytes& payload, const PesHeader& h = {});
// A packet with no header fields at all after packet_length (program stream map, padding...).
Bytes raw_packet(int stream_id, const Bytes& payload);

Bytes end_code();
Bytes bytes_of(const std::string& text);
Bytes counting_bytes(std::size_t n, std::uint8_t first = 0);  // first, first+1, ... (mod 256)

// Concatenation.
Bytes join(std::initializer_list<Bytes> parts);
