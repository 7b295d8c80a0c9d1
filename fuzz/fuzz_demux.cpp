// libFuzzer target: the whole split, in process, on the fuzzer's bytes.
// The first byte chooses the options (bits 0-1 trace level -1..2, bit 2 quiet, bits 3-4 the
// mode: the classic call, --all, --list=json, or the classic call with --video=80
// --audio=a0); the rest is the stream. Checks, on every input:
//   - the run ends, with status 0 or 1;
//   - every output but a WAV is no larger than the stream and a subsequence of it (its
//     bytes, in stream order); a PGS .sup once its 10-byte headers are taken out; a VobSub
//     .sub is whole 2048-byte packs whose payload is such a subsequence, its .idx a line
//     for each pack with a PTS;
//   - read in blocks of 4096 with short reads (as from a pipe), the run writes and says
//     exactly the same;
//   - for the classic call on system and program streams up to 8 KiB, every output channel
//     equals the plain one-bit-at-a-time splitter's, byte for byte.
// Transport streams (small.ts among the seeds) go through the same checks but the last.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "check.h"
#include "frontend/program.h"
#include "support/literal_split.h"
#include "ts/transport.h"

namespace {

bool is_subsequence(const std::string& part, const std::uint8_t* data, std::size_t size) {
  std::size_t at = 0;
  for (const char c : part) {
    // Outputs are mostly runs of the input: the next byte, before a search.
    if (at < size && data[at] == static_cast<std::uint8_t>(c)) {
      ++at;
      continue;
    }
    const void* found = at < size ? std::memchr(data + at, c, size - at) : nullptr;
    if (found == nullptr) return false;
    at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - data) + 1;
  }
  return true;
}

// A .sup's segments without their "PG" headers; empty when a header is not one.
std::optional<std::string> pgs_segments(const std::string& sup) {
  std::string segments;
  for (std::size_t at = 0; at < sup.size();) {
    if (sup.size() - at < 13 || sup.compare(at, 2, "PG") != 0) return std::nullopt;
    const std::size_t length = static_cast<std::uint8_t>(sup[at + 11]) << 8 | static_cast<std::uint8_t>(sup[at + 12]);
    if (sup.size() - at - 10 < 3 + length) return std::nullopt;
    segments.append(sup, at + 10, 3 + length);
    at += 13 + length;
  }
  return segments;
}

// A .sub's payload, pack by pack, and how many packs carry a PTS; none when a pack is not
// 2048 bytes of pack header, private stream 1 packet and padding.
std::optional<std::pair<std::string, std::size_t>> vobsub_payload(const std::string& sub) {
  if (sub.size() % 2048 != 0) return std::nullopt;
  std::string payload;
  std::size_t stamped = 0;
  const auto* p = reinterpret_cast<const std::uint8_t*>(sub.data());
  for (std::size_t at = 0; at < sub.size(); at += 2048) {
    const std::uint8_t* pes = p + at + 14;
    if (std::memcmp(p + at, "\0\0\1\xba", 4) != 0 || std::memcmp(pes, "\0\0\1\xbd", 4) != 0) {
      return std::nullopt;
    }
    const std::size_t length = static_cast<std::size_t>(pes[4]) << 8 | pes[5];
    const std::size_t data = 9 + pes[8] + 1;  // after the substream ID
    if (14 + 6 + length > 2048 || data > 6 + length) return std::nullopt;
    stamped += (pes[7] & 0x80) != 0;
    payload.append(reinterpret_cast<const char*>(pes + data), 6 + length - data);
  }
  return std::make_pair(payload, stamped);
}

std::size_t count_of(const std::string& text, const char* what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const RunSettings settings{(data[0] & 3) - 1, (data[0] & 4) != 0};
  const std::uint8_t* stream = data + 1;
  const std::size_t length = size - 1;

  const int mode = (data[0] >> 3) & 3;
  LongOptions options;
  if (mode == 1) options.all_prefix = "f";
  if (mode == 2) options.list = LongOptions::List::kJson;
  if (mode == 3) {
    options.video = parse_stream_key("80");
    options.audio = parse_stream_key("a0");
  }

  const MemoryRun run = split_memory({stream, length}, settings, options);
  check(run.status == 0 || run.status == 1, "status is 0 or 1");
  check(run.video.size() <= length, "video no larger than the input");
  check(is_subsequence(run.video, stream, length), "video holds input bytes in input order");
  if (mode != 3) {  // a0 is LPCM: a WAV
    check(run.audio.size() <= length, "audio no larger than the input");
    check(is_subsequence(run.audio, stream, length), "audio holds input bytes in input order");
  }
  for (const auto& [name, content] : run.files) {
    if (name.ends_with(".wav")) continue;
    if (name.ends_with(".sup")) {
      const std::optional<std::string> segments = pgs_segments(content);
      check(segments && is_subsequence(*segments, stream, length), "PGS segments from the input");
      continue;
    }
    if (name.ends_with(".sub")) {
      const auto packs = vobsub_payload(content);
      check(packs && is_subsequence(packs->first, stream, length), "VobSub payload from the input");
      const std::string index_name = name.substr(0, name.size() - 3) + "idx";
      const auto index = run.files.find(index_name);
      check(index != run.files.end() &&
                index->second.starts_with("# VobSub index file, v7 (do not modify this line!)\n") &&
                count_of(index->second, "\ntimestamp: ") == packs->second,
            "a VobSub index line for each unit");
      continue;
    }
    if (name.ends_with(".idx")) continue;
    check(content.size() <= length, "a stream's file no larger than the input");
    check(is_subsequence(content, stream, length), "a stream's file holds input bytes in order");
  }

  const MemoryRun pieces = split_memory({stream, length}, settings, options, {4096, 1 + length % 509});
  check(pieces.status == run.status, "read in pieces: the same status");
  check(pieces.out == run.out, "read in pieces: the same standard output");
  check(pieces.err == run.err, "read in pieces: the same standard error");
  check(pieces.video == run.video && pieces.audio == run.audio, "read in pieces: the same outputs");
  check(pieces.files == run.files, "read in pieces: the same files");

  // The plain splitter knows system and program streams only.
  const bool transport = ts::recognise_input({stream, length}).has_value();
  if (mode == 0 && length <= 8192 && !transport) {
    const MemoryRun plain = literal_split(stream, length, settings);
    check(run.status == plain.status, "status equals the plain splitter's");
    check(run.video == plain.video, "video equals the plain splitter's");
    check(run.audio == plain.audio, "audio equals the plain splitter's");
    check(run.out == plain.out, "standard output equals the plain splitter's");
    check(run.err == plain.err, "standard error equals the plain splitter's");
  }
  return 0;
}
