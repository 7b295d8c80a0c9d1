#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bitreader/bit_reader.h"
#include "common/stream_ids.h"
#include "common/console.h"
#include "common/run_settings.h"
#include "events/events.h"

// What a program stream's run met, for the listing.
struct ProgramStreamStats {
  std::uint64_t mpeg1_packs = 0;
  std::uint64_t mpeg2_packs = 0;
  std::uint64_t pes_packets = 0;    // packets read with an MPEG-2 PES header
  std::uint64_t mpeg1_packets = 0;  // packets read with MPEG-1 header fields
  std::vector<std::uint64_t> end_codes;  // byte offsets
  std::uint64_t skipped_bytes = 0;       // passed over between structures
  std::uint64_t truncated = 0;           // structures cut short by the end of the input
};

// Everything the demultiplexer reads from and writes to during one run.
struct Demux {
  Demux(const RunSettings& settings_, BitReader& reader_, events::Handler& events_, Console& out_,
        Console& err_)
      : settings(settings_),
        reader(reader_),
        events(events_),
        out(out_),
        err(err_),
        clocks(events_.wants_clocks()) {}

  const RunSettings& settings;
  BitReader& reader;        // already through bit_reader_init()
  events::Handler& events;  // told each unit, its payload, damage, the map, each SCR
  Console& out;             // notes, trace (the router writes the progress)
  Console& err;             // warnings
  const bool clocks;        // the handler reads clock references
  // After an MPEG-2 pack, private stream 1 is split into its substreams when this is on: the
  // first payload byte of each packet names the substream, and the substream header is no
  // payload. Otherwise, and after an MPEG-1 pack, it is one stream, "bd", as carried.
  bool split_private_stream_1 = false;
  // Read to the end of the input, past end codes; a structure cut short by the end is a
  // warning (demux_to_end). Otherwise the end code ends the run, and the end of the input
  // anywhere else is fatal.
  bool to_end = false;
  // The kind of the most recent pack header, which decides how packets are read.
  enum class Pack { kNone, kMpeg1, kMpeg2 };
  Pack pack = Pack::kNone;

  ProgramStreamStats stats;  // what the run met, for the listing
  // The structure being read, for the warning when the input ends inside it.
  std::uint64_t structure_start = 0;
  std::uint64_t structure_size = 0;  // 0 while not known
  const char* structure_name = "a start code";  // "a packet", "a pack header"...
  int structure_stream = -1;                     // the stream_id of a packet
};

// Start codes, as the 32 bits of prefix 0x000001 and code byte.
inline constexpr std::uint32_t kEndCode = 0x000001B9;
inline constexpr std::uint32_t kPackStartCode = 0x000001BA;
inline constexpr std::uint32_t kSystemHeaderStartCode = 0x000001BB;
inline constexpr std::uint32_t kFirstPacketStartCode = 0x000001BC;


// The main loop: from start code to start code until the end code, which it consumes and
// then returns. Every other way out is the end of the input, fatal inside the reader.
void demux_stream(Demux& d);

// The main loop of the modes that read everything: from start code to start code to the end
// of the input, end codes included. Returns true when the input ended between structures;
// false when it ended inside one, after writing "Input ends inside <structure>: N of its M
// bytes are there\n" on d.err (every real payload byte of it is written all the same).
// Sets d.to_end and the reader's thrown end.
bool demux_to_end(Demux& d);

// The length of the substream header at the start of every packet of a private stream 1
// substream: 1 byte for subpictures (0x20-0x3f) and unknown ids, 4 for AC-3, DTS and SDDS
// (0x80-0x9f: id, frame header count, first access unit pointer), 7 for LPCM (0xa0-0xa7: the
// same four, then the three LPCM bytes).
int substream_header_length(int substream);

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
