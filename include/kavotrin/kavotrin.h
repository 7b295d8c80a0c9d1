#pragma once

// kavotrin as a library: what `kavotrin --list=json` tells of an input and what `--all`
// writes of it, in the calling program. C++20; link with -lkavotrin (pkg-config kavotrin, or
// find_package(kavotrin) and the target kavotrin::kavotrin).
//
// Every function here reads its input strictly forward, to the end, as the command line does,
// and never throws: every failure comes back as a value in the Result.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kavotrin {

// One stream of the input, as a line of the listing tells it.
struct Stream {
  // As the listing and the command line's options name it: a program stream's stream_id
  // ("e0", "c0", "bd"), a private stream 1 substream ("80", "a0", "bd-c0"), a transport
  // stream's PID ("0100").
  std::string id;
  // "video", "audio", "subtitle", "data", "padding" or "navigation".
  std::string kind;
  // ffprobe's codec name ("mpeg2video", "mp2", "ac3", "h264", "pcm_dvd"...); "" when unknown.
  std::string codec;
  std::uint64_t packets = 0;
  // Payload bytes as --all writes them (for LPCM the sample bytes as carried).
  std::uint64_t bytes = 0;
  // 90 kHz ticks: the first presentation time stamp as carried (33 bits), the last one
  // followed across the wrap at 2^33 (it may pass 2^33 or be negative); none without any.
  std::optional<std::int64_t> first_pts;
  std::optional<std::int64_t> last_pts;
  // Milliseconds from the first time stamp of the first video stream (in a transport stream,
  // of the stream's own program) to this stream's; negative: this one starts first.
  std::optional<std::int64_t> start_ms;
  int pid = -1;      // a transport stream's PID; -1 in a program or system stream
  int program = 0;   // a transport stream's program number; 0 in a program or system stream
  std::string language;  // the 3 bytes of a transport stream's language descriptor, or ""
  // What the stream's first header told; 0 when it told nothing of it.
  int width = 0;
  int height = 0;
  int sample_rate = 0;
  int channels = 0;
  int bits_per_sample = 0;  // LPCM
  // Seconds: the sum of its stretches of time stamps, each from its lowest to its last plus
  // one frame (the jumps between them are in the --list=json text); none when not known.
  std::optional<double> duration;
  // Bits per second: bytes x 8 / duration; none without a duration.
  std::optional<std::int64_t> bit_rate;
};

// What an input holds: the listing of `kavotrin --list=json`, as values and as its text.
struct Listing {
  // "mpeg1-system", "mpeg2-ps", "mpeg1-system+mpeg2-ps", "mpeg2-ts", or "unknown".
  std::string format;
  std::uint64_t size = 0;  // bytes read
  std::vector<Stream> streams;  // in the order of first appearance, padding and the like too
  std::string json;  // the --list=json text, exactly, final newline included
};

struct Error {
  std::string message;  // one line, without its newline
};

struct Result {
  // True when status is 0: the input was read to its end between structures, and every
  // stream asked for was there.
  bool ok = false;
  // The status the command line would end with: 0, or 1.
  int status = 1;
  // Everything the command line would write on standard error (warnings included), or a
  // line of the library's own when a handler threw.
  std::string messages;
  // When !ok, why: the last line of `messages` (what ended the run, or the last stream
  // asked for and not found); empty when ok.
  Error error;
  // Filled when the input was read to its end, also when ok is false because it ended
  // inside a packet or a stream asked for was missing; else empty (format "").
  Listing listing;
};

// One PES packet of a stream, as it begins: a program stream's packet, or a transport
// stream's PES packet over however many transport packets carry it.
struct Unit {
  std::optional<std::int64_t> pts;  // 90 kHz ticks, 33 bits as carried
  std::optional<std::int64_t> dts;
  std::uint64_t offset = 0;  // the byte of the input where its packet starts
};

// Where split_input hands each stream's payload. Calls come from the thread that called
// split_input, in input order, while it runs.
class PayloadHandler {
 public:
  virtual ~PayloadHandler() = default;
  // At a stream's first packet, before any of its payload. Known then: id, kind, pid,
  // program, language, and the codec and header facts its first packet told (the listing's
  // may tell more); packets, bytes, time stamps and start_ms are left at 0 and none.
  virtual void begin_stream([[maybe_unused]] const Stream& stream) {}
  // A PES packet of stream `id` begins; its payload follows. Packets whose payload goes
  // nowhere (damaged, or LPCM in another format than the stream's first) come as none.
  virtual void begin_unit([[maybe_unused]] const std::string& id,
                          [[maybe_unused]] const Unit& unit) {}
  // The next bytes of stream `id`'s payload, exactly as --all writes them to that stream's
  // file (substream headers removed), except DVD LPCM: its samples as a WAV file's data
  // holds them (little-endian, 16 bits in 2 bytes, 20 and 24 bits in 3), without the WAV
  // header and its pad byte; bits_per_sample, channels and sample_rate tell their format.
  // `bytes` is valid only during the call. An exception thrown here ends the run: split_input
  // returns ok false, with its what() in the message.
  virtual void payload(const std::string& id, std::span<const std::uint8_t> bytes) = 0;
};

// Reads the input file `input` ("-": standard input) to its end and tells what it holds: what
// `kavotrin -q --list=json input` prints and ends with.
Result list_input(const std::string& input);

// The same, and the payload of each stream `kavotrin --all` would write a file for (video,
// audio, private stream 1 and its substreams, every PES stream of a transport stream) to
// `handler`; with `wanted` not empty, only of the streams it names (IDs as Stream::id, a
// missing one said as --streams says it, with status 1).
Result split_input(const std::string& input, PayloadHandler& handler,
                   const std::vector<std::string>& wanted = {});

}  // namespace kavotrin
