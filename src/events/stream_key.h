#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/stream_ids.h"
// The name of one stream of a program or system stream: a stream_id (0xbc-0xff), or a
// substream of private stream 1 (0xbd), told by the first payload byte of each of its packets
// after an MPEG-2 pack.
struct StreamKey {
  int stream_id = 0;   // 0xbc-0xff
  int substream = -1;  // 0x00-0xff for a substream of 0xbd; -1 for the stream as carried
  int pid = -1;        // in a transport stream, the PID (0x0000-0x1fff) that carries it

  bool operator==(const StreamKey&) const = default;
};


// Reads an ID as the options give it: hexadecimal, with or without "0x", in either case, one
// or two digits. 0xbc-0xff name a stream_id (so "bd" is private stream 1 as it is carried);
// 0x00-0xbb name a substream of private stream 1. "bd-" and two digits names any substream
// of private stream 1, 0xbc-0xff too ("bd-c0"; "bd-80" is "80"). Anything else: nullopt.
std::optional<StreamKey> parse_stream_key(std::string_view text);

// The ID as the options and the file names spell it: two lowercase hexadecimal digits, the
// substream's for a substream 0x00-0xbb ("80"), "bd-" and the substream's for one of
// 0xbc-0xff ("bd-c0", which the stream_id c0 and private stream 1 as carried do not share),
// else the stream_id's ("e0", "bd"); in a transport stream the PID as four ("0100").
std::string stream_key_name(const StreamKey& key);

// Reads a PID as the options give it: hexadecimal, with or without "0x", 0 to 1fff.
std::optional<int> parse_pid(std::string_view text);
