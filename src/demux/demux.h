#pragma once

#include <cstdint>

#include "bitreader/bit_reader.h"
#include "common/console.h"
#include "common/output_file.h"
#include "common/run_settings.h"

// Everything the demultiplexer reads from and writes to during one run.
struct Demux {
  const RunSettings& settings;
  BitReader& reader;       // already through bit_reader_init()
  OutputFile& video_file;  // payload of stream 0xe0
  OutputFile& audio_file;  // payload of stream 0xc0
  Console& out;            // progress, notes, trace
  Console& err;            // warnings
  // The kind of the most recent pack header, which decides how packets are read.
  enum class Pack { kNone, kMpeg1, kMpeg2 };
  Pack pack = Pack::kNone;
};

// Start codes, as the 32 bits of prefix 0x000001 and code byte.
inline constexpr std::uint32_t kEndCode = 0x000001B9;
inline constexpr std::uint32_t kPackStartCode = 0x000001BA;
inline constexpr std::uint32_t kSystemHeaderStartCode = 0x000001BB;
inline constexpr std::uint32_t kFirstPacketStartCode = 0x000001BC;

inline constexpr int kVideoStreamId = 0xE0;
inline constexpr int kAudioStreamId = 0xC0;
inline constexpr int kPrivateStream2Id = 0xBF;  // no header fields after packet_length

// The main loop: from start code to start code until the end code, which it consumes and
// then returns. Every other way out is the end of the input, fatal inside the reader.
void demux_stream(Demux& d);

// Aligns to a byte, then passes over bytes (silently) until the window begins with 0x000001.
void next_start_code(Demux& d);

// Each is called right after its 32-bit start code and consumes exactly its structure.
// A pack header whose first two bits are '01' is an MPEG-2 one; either kind sets d.pack.
// A packet is read by the kind of the last pack header. Before the first one, a packet whose
// two bits after packet_length are '10' is read as MPEG-2 (those bits never begin an MPEG-1
// packet header), any other as MPEG-1. An MPEG-1 packet header never reads stuffing past
// packet_length, and reads no further field once stuffing has used all of it.
void parse_pack_header(Demux& d);
void parse_system_header(Demux& d);
void parse_packet(Demux& d, int stream_id);
