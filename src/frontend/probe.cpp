#include "frontend/probe.h"

#include <cstddef>
#include <initializer_list>
#include <string_view>

#include "common/bytes.h"

namespace {

using Span = std::span<const std::uint8_t>;
using namespace std::string_view_literals;  // signatures hold NUL bytes: "..."sv keeps them

// True when `head` holds `signature` at `at`.
bool has(Span head, std::size_t at, std::string_view signature) {
  if (at > head.size() || signature.size() > head.size() - at) return false;
  for (std::size_t i = 0; i < signature.size(); ++i) {
    if (head[at + i] != static_cast<std::uint8_t>(signature[i])) return false;
  }
  return true;
}

// Signatures are string_views ("..."sv): a plain literal would end at its first NUL.
bool has(Span head, std::size_t at, const char* signature) = delete;

bool has_any(Span head, std::size_t at, std::initializer_list<std::string_view> signatures) {
  for (const std::string_view s : signatures) {
    if (has(head, at, s)) return true;
  }
  return false;
}

std::uint32_t u32(Span b, std::size_t at) { return load_be32(b, at); }

// ---- ISO boxes ---------------------------------------------------------------------------

// size(32) type(32): a size of 1 (a 64-bit size follows) or of 8 and more; 0 (to the end of
// the file) only for mdat.
bool box_size_ok(Span head, bool last_allowed) {
  const std::uint32_t size = u32(head, 0);
  return size == 1 || size >= 8 || (size == 0 && last_allowed);
}

std::optional<std::string> iso_box(Span head) {
  if (head.size() < 8) return std::nullopt;
  if (has(head, 4, "ftyp"sv)) {
    // The major brand decides, so it must be there.
    if (!box_size_ok(head, false) || head.size() < 12) return std::nullopt;
    if (has(head, 8, "qt  "sv)) return "QuickTime";
    if (has_any(head, 8, {"3gp"sv, "3g2"sv})) return "3GP";
    return "MP4";
  }
  if (has_any(head, 4, {"moov"sv, "wide"sv, "free"sv, "skip"sv, "pnot"sv}) &&
      box_size_ok(head, false)) {
    return "QuickTime";
  }
  if (has(head, 4, "mdat"sv) && box_size_ok(head, true)) return "QuickTime";
  return std::nullopt;
}

// ---- EBML ----------------------------------------------------------------------------------

// A variable-length integer at `at`: its length from the leading zeros of the first byte
// (1 to `max_length` bytes); the value with the length marker kept (an element ID) or
// taken off (a size). nullopt when it is not inside `b` or longer than max_length.
std::optional<std::uint64_t> vint(Span b, std::size_t& at, int max_length, bool keep_marker) {
  if (at >= b.size() || b[at] == 0) return std::nullopt;
  int length = 1;
  while ((b[at] & (0x80 >> (length - 1))) == 0) ++length;
  if (length > max_length || static_cast<std::size_t>(length) > b.size() - at) {
    return std::nullopt;
  }
  std::uint64_t value = keep_marker ? b[at] : b[at] & (0xFFu >> length);
  for (int i = 1; i < length; ++i) value = value << 8 | b[at + static_cast<std::size_t>(i)];
  at += static_cast<std::size_t>(length);
  return value;
}

// The EBML header: 1a 45 df a3 size | children ID size data ...; the DocType is ID 42 82,
// a string (its trailing NULs not part of it).
std::string ebml_format(Span head) {
  std::size_t at = 4;
  if (!vint(head, at, 8, false)) return "Matroska";
  while (at < head.size()) {
    const std::optional<std::uint64_t> id = vint(head, at, 4, true);
    if (!id) break;
    const std::optional<std::uint64_t> size = vint(head, at, 8, false);
    if (!size || *size > head.size() - at) break;
    const Span data = head.subspan(at, static_cast<std::size_t>(*size));
    if (*id == 0x4282) {
      std::size_t n = data.size();
      while (n > 0 && data[n - 1] == 0) --n;
      return has(data.first(n), 0, "webm"sv) && n == 4 ? "WebM" : "Matroska";
    }
    at += data.size();
  }
  return "Matroska";
}

// ---- elementary streams --------------------------------------------------------------------

// Where the NAL unit after a start code 00 00 00 01 or 00 00 01 at `at` begins, or nullopt.
std::optional<std::size_t> after_start_code(Span head, std::size_t at) {
  if (has(head, at, "\0\0\0\1"sv)) return at + 4;
  if (has(head, at, "\0\0\1"sv)) return at + 3;
  return std::nullopt;
}

bool h264_profile(int profile_idc) {
  for (const int p : {66, 77, 88, 100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135}) {
    if (p == profile_idc) return true;
  }
  return false;
}

// 67 profile_idc(8) constraint flags(8) level_idc(8)
bool h264_sps_at(Span head, std::size_t at) {
  return at + 4 <= head.size() && head[at] == 0x67 && h264_profile(head[at + 1]);
}

bool h264_stream(Span head) {
  std::optional<std::size_t> nal = after_start_code(head, 0);
  if (!nal) return false;
  // An access unit delimiter: 09 primary_pic_type(3) rbsp_stop_one_bit and 4 zero bits.
  if (*nal + 2 <= head.size() && head[*nal] == 0x09 && (head[*nal + 1] & 0x1F) == 0x10) {
    nal = after_start_code(head, *nal + 2);
    if (!nal) return false;
  }
  return h264_sps_at(head, *nal);
}

// VPS NAL header: forbidden 0, nal_unit_type 32, layer 0, temporal id + 1 = 1: 40 01.
bool h265_stream(Span head) {
  const std::optional<std::size_t> nal = after_start_code(head, 0);
  return nal && has(head, *nal, "\x40\x01"sv);
}

}  // namespace

std::optional<std::string> foreign_format(Span head) {
  if (std::optional<std::string> iso = iso_box(head)) return iso;
  if (has(head, 0, "\x1a\x45\xdf\xa3"sv)) return ebml_format(head);
  if (has(head, 0, "RIFF"sv) && head.size() >= 12) {
    if (has(head, 8, "AVI "sv)) return "AVI";
    if (has(head, 8, "WAVE"sv)) return "WAV";
    if (has(head, 8, "CDXA"sv)) return std::nullopt;
    return "RIFF";
  }
  if (has(head, 0, "OggS"sv)) return "Ogg";
  if (has(head, 0, "FLV\x01"sv)) return "FLV";
  if (has(head, 0, "\x30\x26\xb2\x75\x8e\x66\xcf\x11\xa6\xd9\x00\xaa\x00\x62\xce\x6c"sv)) {
    return "ASF";
  }
  if (has(head, 0, "fLaC"sv)) return "FLAC";
  if (has(head, 0, "ID3"sv) && head.size() >= 4 && head[3] != 0xFF) return "MP3";
  if (has(head, 0, "\x89PNG\r\n\x1a\n"sv)) return "PNG";
  if (has(head, 0, "\xff\xd8\xff"sv)) return "JPEG";
  if (has_any(head, 0, {"GIF87a"sv, "GIF89a"sv})) return "GIF";
  if (has(head, 0, "PK\x03\x04"sv)) return "Zip";
  if (has(head, 0, "\x1f\x8b\x08"sv)) return "gzip";
  if (has(head, 0,
          "\xfd"
          "7zXZ\0"sv))
    return "xz";
  if (has(head, 0, "BZh"sv) && head.size() >= 4 && head[3] >= '1' && head[3] <= '9') {
    return "bzip2";
  }
  if (has(head, 0, "\x00\x00\x01\xb3"sv)) return "an MPEG video elementary stream";
  if (h264_stream(head)) return "an H.264 elementary stream";
  if (h265_stream(head)) return "an H.265 elementary stream";
  return std::nullopt;
}
