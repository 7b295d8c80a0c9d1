/*
 * Turns one or two hexadecimal digits, with or without 0x, into a stream key and back to text.
 */
#include "route/stream_key.h"

#include "common/fatal_error.h"

std::optional<StreamKey> parse_stream_key(std::string_view text) {
  // A bare "0x" keeps its prefix and then fails on the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (text.empty() || text.size() > 2) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * 16 + digit;
  }
  // "e0" gives stream id 0xE0 without a substream; "80" gives substream 128 of private stream 1.
  if (value >= 0xBC) return StreamKey{value, -1};
  return StreamKey{kPrivateStream1Id, value};
}

std::string stream_key_name(const StreamKey& key) {
  return format_message("%02x", static_cast<unsigned>(key.substream >= 0 ? key.substream
                                                                         : key.stream_id));
}
