#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "common/console.h"
#include "ps/program_stream.h"
#include "route/router.h"
#include "ts/transport.h"

// What --list prints, from one run that read the whole input.
struct Listing {
  const std::string& input_name;
  std::uint64_t size;     // bytes read
  const ProgramStreamStats& ps;  // packs, end codes, bytes skipped, structures cut short
  const route::Router& router;    // the streams
  // For a transport stream: its packets, and its programs.
  const ts::TransportStats* ts = nullptr;
  const std::vector<ts::Program>* programs = nullptr;
  // Where a stamp of a stream falls on the input's time line (a DVD title's, cell by cell),
  // in ticks from the zero; when not set, place_beside_reference.
  std::function<std::int64_t(const route::StreamRecord& s, std::uint64_t offset, std::uint64_t pts)>
      place;
  // A DVD title read as the input: its number and angle (0: the input is no title).
  int title = 0;
  int angle = 0;
};

// The input's format as the JSON listing names it: "mpeg1-system", "mpeg2-ps",
// "mpeg1-system+mpeg2-ps", "mpeg2-ts", or "unknown" (no pack and no packet).
std::string format_name(const Listing& listing);

// `s`'s start in milliseconds from the first time stamp of its reference stream (the first
// video stream with a time stamp, else the first stream with one; in a transport stream, of
// `s`'s own program), the shorter way round the 2^33 wrap; none when either has no time stamp.
std::optional<std::int64_t> start_ms(const Listing& listing, const route::StreamRecord& s);

// The first time stamp of `s`'s reference stream (as for start_ms) among the streams met so
// far, or none.
std::optional<std::uint64_t> reference_first_pts(const route::Router& router,
                                                 const route::StreamRecord& s);

// Where a time stamp of `s` (its PTS as carried, met in the packet at `offset`) falls beside
// its reference stream (as for start_ms) played end to end: in ticks from the reference's first
// stamp, followed across the wrap and the jumps of the reference's time line where the run
// followed it, else the shorter way round the wrap; 0 without a reference.
std::int64_t place_beside_reference(const route::Router& router, const route::StreamRecord& s,
                                    std::uint64_t offset, std::uint64_t pts);

// The reference stream of `s` (as for start_ms), or nullptr.
const route::StreamRecord* reference_of(const route::Router& router, const route::StreamRecord& s);

// The picture size of `s`'s reference stream when that is video: {0, 0} when not told.
std::pair<int, int> reference_picture_size(const route::Router& router,
                                           const route::StreamRecord& s);

// A stream's duration in seconds, when the run followed time: the sum of its stretches of time
// stamps, each from its lowest to its last plus one frame; none when that tells nothing (no
// time stamp, or one and no frame duration, or a subtitle stream).
std::optional<double> stream_duration(const route::StreamRecord& s);
// Its payload bytes x 8 / its duration; none without a duration.
std::optional<std::int64_t> stream_bit_rate(const route::StreamRecord& s);

// A header line (name, kind, size, packs and packets, end codes), a line per stream in the
// order of first appearance, and a line for what was no stream.
void print_listing_text(Console& out, const Listing& listing);

// The same facts as one JSON object (see the manual page for the keys).
void print_listing_json(Console& out, const Listing& listing);

// True for a stream that carries an elementary stream: not padding, navigation or one of the
// system streams of a program stream (the map, the directory, ECM and EMM...).
bool is_elementary(const route::StreamRecord& s);

// `text` as a JSON string, quotes included: every byte that is not printable ASCII, and the
// quote and the backslash, escaped; whole UTF-8 sequences as they are, and every other byte
// 0x80-0xff as the lone surrogate \udc80-\udcff, the escape a reader maps back to the byte
// (Python: os.fsencode), so that a file's name reads back as the same bytes.
std::string json_string(const std::string& text);

// A name as the text listing shows it, on one line: control characters as \n, \t or \xHH,
// the backslash as \\; every other byte as it is.
std::string text_name(const std::string& text);
