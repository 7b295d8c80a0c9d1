/*
 * Converts stream IDs and PIDs between their hexadecimal spelling and their values. A name that
 * stream_key_name gives for a key without a PID reads back through parse_stream_key as the same
 * key; a PID's name reads back through parse_pid.
 */
#include "events/stream_key.h"

#include "common/fatal_error.h"

namespace {

// Up to `digits` hexadecimal digits, with or without "0x".
std::optional<int> parse_hex(std::string_view text, std::size_t digits) {
  // The prefix goes before the length check, so "0x80" passes as two digits, while a bare "0x"
  // keeps its x and is refused.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (text.empty() || text.size() > digits) return std::nullopt;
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
  return value;
}

}  // namespace

std::optional<StreamKey> parse_stream_key(std::string_view text) {
  if (text.size() > 3 && (text[0] == 'b' || text[0] == 'B') && (text[1] == 'd' || text[1] == 'D') &&
      text[2] == '-') {
    const std::optional<int> substream = parse_hex(text.substr(3), 2);
    if (!substream) return std::nullopt;
    return StreamKey{kPrivateStream1Id, *substream};
  }
  const std::optional<int> value = parse_hex(text, 2);
  if (!value) return std::nullopt;
  // "e0" is 224, not below 188, and names a stream_id; "80" is 128 and names a substream.
  if (*value >= 0xBC) return StreamKey{*value, -1};
  return StreamKey{kPrivateStream1Id, *value};
}

std::optional<int> parse_pid(std::string_view text) {
  const std::optional<int> value = parse_hex(text, 4);
  // Four digits reach ffff, but a PID has 13 bits.
  if (!value || *value > 0x1FFF) return std::nullopt;
  return value;
}

std::string stream_key_name(const StreamKey& key) {
  if (key.pid >= 0) return format_message("%04x", static_cast<unsigned>(key.pid));
  if (key.substream >= 0xBC) return format_message("bd-%02x", static_cast<unsigned>(key.substream));
  return format_message("%02x", static_cast<unsigned>(key.substream >= 0 ? key.substream
                                                                         : key.stream_id));
}
