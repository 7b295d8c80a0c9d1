#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "bitreader/bit_reader.h"
#include "common/console.h"

// The PES header fields both the program stream and the transport stream readers read, with
// their trace lines (level 2) on `out`.

// False for the streams that carry no PES header fields after PES_packet_length: the program
// stream map (0xbc), padding (0xbe), private stream 2 (0xbf), ECM and EMM (0xf0, 0xf1),
// DSM-CC (0xf2), H.222.1 type E (0xf8) and the program stream directory (0xff).
constexpr bool has_pes_header(int stream_id) {
  switch (stream_id) {
    case 0xBC: case 0xBE: case 0xBF: case 0xF0: case 0xF1: case 0xF2: case 0xF8: case 0xFF:
      return false;
    default:
      return true;
  }
}

// A PES packet's time stamps, 33 bits each, as carried.
struct TimeStamps {
  std::optional<std::uint64_t> pts;
  std::optional<std::uint64_t> dts;
};

// Reads a presentation time stamp, and a decoding time stamp after it when `with_dts`, each
// with its 4-bit pattern in front, and traces them on one line:
// "presentation_time_stamp=%s\n", or "presentation_time_stamp=%s," and
// "decoding_time_stamp=%s\n". Returns them (the PTS always).
TimeStamps read_time_stamps(BitReader& reader, Console& out, bool with_dts, bool trace);

// Reads the MPEG-2 PES header that follows packet_length (the reader at its '10' bits):
//
//   '10' scrambling(2) priority alignment copyright original |
//   PTS_DTS_flags(2) ESCR ES_rate DSM_trick additional_copy CRC extension |
//   PES_header_data_length(8) | time stamps | the rest of the header data
//
// The time stamps are read whole, then the rest of the header data is passed over (none
// when the time stamps alone are longer than PES_header_data_length), even past the packet.
// Subtracts 3 + PES_header_data_length from `payload_count`. Returns the time stamps there.
TimeStamps read_pes_header(BitReader& reader, Console& out, bool trace,
                           std::int64_t& payload_count);

// The same from bytes in hand: `header` starts at the '10' bits and holds the whole header
// (3 bytes, then PES_header_data_length bytes or the time stamps, whichever is longer; see
// pes_header_size). The same trace lines, the same subtraction.
TimeStamps read_pes_header(std::span<const std::uint8_t> header, Console& out, bool trace,
                           std::int64_t& payload_count);

// The length of the header read_pes_header reads, from its first three bytes.
constexpr std::size_t pes_header_size(std::uint8_t flags2, std::uint8_t header_data_length) {
  const std::size_t stamps = (flags2 >> 6) == 3 ? 10 : (flags2 >> 6) == 2 ? 5 : 0;
  return 3 + (header_data_length > stamps ? header_data_length : stamps);
}

// The same for a packet of a program stream, whose packet_length bounds its header. A header
// that does not fit is not read on into what follows the packet: when packet_length is under
// 3, nothing of it is read; when 3 + max(PES_header_data_length, the 5 or 10 bytes of the time
// stamps PTS_DTS_flags announce) exceeds packet_length, its first 3 bytes only (no time stamp,
// no trace line). Then `fits` is false and `payload_count` holds the bytes left of the packet
// (packet_length - 3, or all of it), for the caller to pass over.
struct BoundedPesHeader {
  bool fits = true;
  TimeStamps stamps;
};
BoundedPesHeader read_bounded_pes_header(BitReader& reader, Console& out, bool trace,
                                         std::uint32_t packet_length, std::int64_t& payload_count);
