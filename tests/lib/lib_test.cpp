// The library's face (include/kavotrin/kavotrin.h) against the tool's own runs: its listing
// is --list=json's, its payload --all's files, its failures values.

#include "kavotrin/kavotrin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "frontend/program.h"

namespace {

// KAVOTRIN_SOURCE_DIR must expand to a string literal, since it is joined to the next literal at
// compile time. The closing slash lets the tests append a bare file name.
const std::string kData = KAVOTRIN_SOURCE_DIR "/tests/data/";

// Reads through stream buffer iterators, which skip no whitespace, so the bytes come back as they
// are on disk. A path that can't be opened gives an empty vector, not an error.
std::vector<std::uint8_t> load(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// What run_program writes on standard output and standard error, and its status.
struct Cli {
  std::string out;
  std::string err;
  // Stays -1 until run_program has returned.
  int status = -1;
};
Cli run_cli(const std::vector<std::string>& args) {
  Cli cli;
  char* out_buffer = nullptr;
  char* err_buffer = nullptr;
  std::size_t out_size = 0;
  std::size_t err_size = 0;
  std::FILE* out = open_memstream(&out_buffer, &out_size);
  std::FILE* err = open_memstream(&err_buffer, &err_size);
  cli.status = run_program(args, out, err);
  // The streams are closed before the buffers are read: open_memstream brings the pointer and the
  // size up to date only on a flush or a close.
  std::fclose(out);
  std::fclose(err);
  // The size is passed along so that a zero byte in the output doesn't cut the text short.
  cli.out.assign(out_buffer, out_size);
  cli.err.assign(err_buffer, err_size);
  // The buffers of open_memstream belong to the caller and outlive fclose, so they are freed here,
  // after the copies are made.
  std::free(out_buffer);
  std::free(err_buffer);
  return cli;
}

// Each stream's payload as the handler got it, and the streams begun, in order.
class Collect : public kavotrin::PayloadHandler {
 public:
  // payload_ gains an entry only in payload(), so the first check trips when bytes for this ID
  // have already come. Packet count and first PTS must still be unset, as the stream is announced
  // before its data.
  void begin_stream(const kavotrin::Stream& s) override {
    EXPECT_EQ(payload_.count(s.id), 0u) << s.id << " begun after its payload or twice";
    EXPECT_EQ(s.packets, 0u);
    EXPECT_FALSE(s.first_pts.has_value());
    begun.push_back(s);
  }
  // Units are grouped by stream in order of arrival, which lets the offset check compare
  // neighbours.
  void begin_unit(const std::string& id, const kavotrin::Unit& unit) override {
    units[id].push_back(unit);
  }
  // Bytes are appended, so a stream may come in any number of pieces. An empty span still makes an
  // entry, and the ID then shows up in got().
  void payload(const std::string& id, std::span<const std::uint8_t> bytes) override {
    EXPECT_FALSE(begun.empty() || std::none_of(begun.begin(), begun.end(),
                                               [&](const kavotrin::Stream& s) { return s.id == id; }))
        << id << " has payload before it began";
    payload_[id].append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  std::vector<kavotrin::Stream> begun;
  std::map<std::string, std::vector<kavotrin::Unit>> units;
  // Iterates in ID order, not in order of arrival; the order of arrival is kept in begun.
  const std::map<std::string, std::string>& got() const { return payload_; }

 private:
  std::map<std::string, std::string> payload_;
};

// (id, codec, bytes) of each stream of a --list=json text, in its order.
std::vector<std::string> json_streams(const std::string& json) {
  // The raw string needs its own delimiter because the pattern itself holds a parenthesis followed
  // by a quote. The dot matches no newline, so a stream's id, codec, packets and bytes must stand
  // on one line of the JSON to be found.
  static const std::regex line(
      R"re(\{"id": "([^"]+)".*"codec": (null|"[^"]*"), "packets": \d+, "bytes": (\d+))re");
  std::vector<std::string> streams;
  for (std::sregex_iterator it(json.begin(), json.end(), line), end; it != end; ++it) {
    std::string codec = (*it)[2];
    // A JSON null becomes the empty string, a quoted name loses its quotes: "mp2" with quotes is 5
    // characters, and substr(1, 3) leaves mp2. With ID c0 and 1728 bytes the entry reads "c0 mp2
    // 1728".
    codec = codec == "null" ? "" : codec.substr(1, codec.size() - 2);
    streams.push_back((*it)[1].str() + " " + codec + " " + (*it)[3].str());
  }
  return streams;
}

// Builds the same text as json_streams, so the two vectors compare directly. An empty codec leaves
// two spaces in a row in both.
std::vector<std::string> listed_streams(const kavotrin::Listing& listing) {
  std::vector<std::string> streams;
  for (const kavotrin::Stream& s : listing.streams) {
    streams.push_back(s.id + " " + s.codec + " " + std::to_string(s.bytes));
  }
  return streams;
}

// --all's files in memory, by the stream ID in their names ("p-0101-eng.aac": 0101).
std::map<std::string, std::string> all_files(const std::vector<std::uint8_t>& input) {
  LongOptions o;
  // The prefix is one character and a dash follows it, which is why the ID is cut from position 2
  // below; a longer prefix would need that number changed.
  o.all_prefix = "p";
  const MemoryRun run = split_memory(input, RunSettings{.quiet = true}, o);
  EXPECT_EQ(run.status, 0) << run.err;
  std::map<std::string, std::string> files;
  for (const auto& [name, bytes] : run.files) {
    // In "p-0101-eng.aac" the search from position 2 stops at the dash at 6, so 4 characters are
    // taken: 0101. A name without a language ends its ID at the dot instead.
    const std::string id = name.substr(2, name.find_first_of(".-", 2) - 2);
    files[id] = bytes;
  }
  return files;
}

// The parameter is a file name under kData, not a full path.
class LibraryOn : public testing::TestWithParam<const char*> {};

TEST_P(LibraryOn, ListingIsTheCommandLinesJsonAsValues) {
  const std::string path = kData + GetParam();
  const kavotrin::Result result = kavotrin::list_input(path);
  ASSERT_TRUE(result.ok) << result.messages;
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.error.message, "");

  // The text: the command line's, byte for byte, and what it writes on standard error.
  const Cli cli = run_cli({"kavotrin", "-q", "--list=json", path});
  EXPECT_EQ(cli.status, 0);
  EXPECT_EQ(result.listing.json, cli.out);
  EXPECT_EQ(result.messages, cli.err);

  // The values: the streams the in-memory run's listing names, with their codecs and bytes.
  LongOptions o;
  o.list = LongOptions::List::kJson;
  const MemoryRun memory = split_memory(load(path), RunSettings{}, o);
  const std::vector<std::string> expected = json_streams(memory.out);
  // A floor on the count, so that a pattern that matches nothing can't pass by comparing two empty
  // lists.
  ASSERT_GE(expected.size(), 3u) << memory.out;
  EXPECT_EQ(listed_streams(result.listing), expected);
  EXPECT_EQ(result.listing.size, load(path).size());
  EXPECT_NE(result.listing.json.find("\"format\": \"" + result.listing.format + "\""),
            std::string::npos);
}

TEST_P(LibraryOn, PayloadIsWhatAllWritesStreamByStream) {
  const std::string path = kData + GetParam();
  Collect handler;
  const kavotrin::Result result = kavotrin::split_input(path, handler);
  ASSERT_TRUE(result.ok) << result.messages;

  std::map<std::string, std::string> files = all_files(load(path));
  ASSERT_GE(files.size(), 2u);
  for (auto& [id, bytes] : files) {
    if (bytes.compare(0, 4, "RIFF") == 0) {
      // LPCM: the handler gets the WAV file's sample data, without header and pad byte.
      const kavotrin::Stream* s = nullptr;
      // Looks up the listed stream with this file's ID; s stays null if there is none, which the
      // ASSERT catches before the codec is read.
      for (const kavotrin::Stream& l : result.listing.streams) s = l.id == id ? &l : s;
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->codec, "pcm_dvd");
      // 44 bytes are the RIFF header (12), a 16-byte format chunk with its own header (24) and the
      // data chunk's header (8).
      bytes = bytes.substr(44);
      if (bytes.size() % 2 != 0) bytes.pop_back();
    }
  }
  std::vector<std::string> ids;
  for (const auto& [id, bytes] : handler.got()) ids.push_back(id);
  std::vector<std::string> file_ids;
  for (const auto& [id, bytes] : files) file_ids.push_back(id);
  // Both lists come out of maps and are sorted by ID, so this compares which streams have payload,
  // whatever order they came in.
  EXPECT_EQ(ids, file_ids);
  for (const auto& [id, bytes] : files) {
    const auto got = handler.got().find(id);
    ASSERT_NE(got, handler.got().end()) << id;
    EXPECT_EQ(got->second.size(), bytes.size()) << id;
    // Compared inside EXPECT_TRUE so that a mismatch prints the ID and not two whole payloads.
    EXPECT_TRUE(got->second == bytes) << id << ": the payload differs from --all's file";
  }
  // Every stream that got payload began once, in the listing's order.
  std::vector<std::string> begun;
  for (const kavotrin::Stream& s : handler.begun) begun.push_back(s.id);
  std::vector<std::string> listed;
  for (const kavotrin::Stream& s : result.listing.streams) {
    if (files.count(s.id) != 0) listed.push_back(s.id);
  }
  EXPECT_EQ(begun, listed);
  // Each stream's units: as many as its packets, in input order, the first one's PTS the
  // listing's first.
  for (const kavotrin::Stream& s : result.listing.streams) {
    if (files.count(s.id) == 0) continue;
    SCOPED_TRACE(s.id);
    // The map's operator[] yields an empty vector for a stream without units, so the count below
    // reports it.
    const std::vector<kavotrin::Unit>& units = handler.units[s.id];
    EXPECT_EQ(units.size(), s.packets);
    for (std::size_t i = 1; i < units.size(); ++i) {
      // Strictly less: two units of one stream may not share an offset.
      EXPECT_LT(units[i - 1].offset, units[i].offset);
    }
    const auto first = std::find_if(units.begin(), units.end(),
                                    [](const kavotrin::Unit& u) { return u.pts.has_value(); });
    // Not every unit need carry a PTS, so the first that has one is compared. Either both sides
    // have a PTS or neither does; past this check, first can be dereferenced whenever s.first_pts
    // is set.
    ASSERT_EQ(first != units.end(), s.first_pts.has_value());
    if (s.first_pts) {
      EXPECT_EQ(*first->pts, *s.first_pts);
    }
  }
}

// Each TEST_P above runs once per file, so a new input added here must meet their minimum counts
// of streams and files.
INSTANTIATE_TEST_SUITE_P(Inputs, LibraryOn, testing::Values("small3.vob", "small.ts"));

TEST(Library, TransportStreamValuesAreThePmtsAndTheHeaders) {
  const kavotrin::Result result = kavotrin::list_input(kData + "small.ts");
  ASSERT_TRUE(result.ok) << result.messages;
  EXPECT_EQ(result.listing.format, "mpeg2-ts");
  ASSERT_FALSE(result.listing.streams.empty());
  const kavotrin::Stream& video = result.listing.streams[0];
  EXPECT_EQ(video.id, "0100");
  // The ID is the PID in four hex digits: "0100" is 0x100.
  EXPECT_EQ(video.pid, 0x100);
  EXPECT_EQ(video.program, 1);
  EXPECT_EQ(video.kind, "video");
  EXPECT_GT(video.width, 0);
  // All three optionals are checked before they are dereferenced below.
  ASSERT_TRUE(video.first_pts && video.last_pts && video.start_ms);
  EXPECT_LE(*video.first_pts, *video.last_pts);
  EXPECT_EQ(*video.start_ms, 0);
}

TEST(Library, ProgramStreamValuesHaveNoPid) {
  const kavotrin::Result result = kavotrin::list_input(kData + "small3.vob");
  ASSERT_TRUE(result.ok) << result.messages;
  EXPECT_EQ(result.listing.format, "mpeg2-ps");
  // Holds pointers into result.listing.streams, so result must outlive the map and its streams
  // stay unchanged.
  std::map<std::string, const kavotrin::Stream*> by_id;
  for (const kavotrin::Stream& s : result.listing.streams) by_id[s.id] = &s;
  // Checked first because operator[] would insert a null pointer for a missing ID.
  ASSERT_EQ(by_id.count("c0"), 1u);
  ASSERT_EQ(by_id.count("a0"), 1u);
  EXPECT_EQ(by_id["c0"]->pid, -1);
  // The start can be negative. An unset optional never equals a number, so this line also fails
  // when there is no start at all.
  EXPECT_EQ(by_id["c0"]->start_ms, -10);
  EXPECT_EQ(by_id["a0"]->sample_rate, 48000);
  EXPECT_EQ(by_id["a0"]->channels, 2);
  EXPECT_EQ(by_id["a0"]->bits_per_sample, 16);
  // Nine MP2 frames of 1152 samples at 48 kHz (ffprobe's packets add up to 0.216 s), and
  // their 1728 bytes over that time.
  ASSERT_TRUE(by_id["c0"]->duration.has_value());
  EXPECT_NEAR(*by_id["c0"]->duration, 0.216, 1e-9);
  // 1728 bytes are 13824 bits, and 13824 / 0.216 s = 64000 bits per second.
  EXPECT_EQ(by_id["c0"]->bit_rate, 64000);
  EXPECT_FALSE(by_id["be"]->duration.has_value());
  EXPECT_EQ(by_id["be"]->kind, "padding");
}

TEST(Library, WantedStreamsAloneGetPayload) {
  Collect handler;
  const kavotrin::Result result =
      kavotrin::split_input(kData + "small3.vob", handler, {"80", "0xc0"});
  ASSERT_TRUE(result.ok) << result.messages;
  std::vector<std::string> ids;
  for (const auto& [id, bytes] : handler.got()) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"80", "c0"}));
  // Picking streams must not change their bytes: stream 80 is the same as in a run that writes
  // everything.
  EXPECT_EQ(handler.got().at("80"), all_files(load(kData + "small3.vob")).at("80"));
}

TEST(Library, AWantedStreamNotThereIsSaidAsTheCommandLineSaysIt) {
  Collect handler;
  const std::string path = kData + "small3.vob";
  const kavotrin::Result result = kavotrin::split_input(path, handler, {"c1"});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(handler.got().empty());
  LongOptions o;
  o.all_prefix = "p";
  o.streams = {"c1"};
  const MemoryRun memory = split_memory(load(path), RunSettings{.quiet = true}, o);
  EXPECT_EQ(memory.status, 1);
  EXPECT_EQ(result.messages, memory.err);
  // The error value is the same line without its newline.
  EXPECT_EQ(result.error.message + "\n", memory.err);
  // rfind with position 0 tests only the start of the text, so the rest of the stream list in the
  // message is left open.
  EXPECT_EQ(result.error.message.rfind("Stream c1 is not in the input (it holds e0 video", 0), 0u)
      << result.error.message;
  // The input was read all the same: its listing is there.
  EXPECT_EQ(result.listing.format, "mpeg2-ps");
}

TEST(Library, AnInputThatIsNotThereIsAnErrorValue) {
  const std::string path = kData + "no-such-file.vob";
  Collect handler;
  // Both calls have run before the first check, and the list keeps the two results alive through
  // the loop.
  for (const kavotrin::Result& result :
       {kavotrin::list_input(path), kavotrin::split_input(path, handler)}) {
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.messages,
              "Can't open input file " + path + ": No such file or directory\n");
    EXPECT_EQ(result.error.message + "\n", result.messages);
    EXPECT_EQ(result.listing.format, "");
    EXPECT_TRUE(result.listing.streams.empty());
    EXPECT_EQ(result.listing.json, "");
  }
  EXPECT_TRUE(handler.begun.empty());
}

TEST(Library, AnotherContainerIsRefusedAsTheCommandLineRefusesIt) {
  const std::string path = kData + "small.m1v";
  const kavotrin::Result result = kavotrin::list_input(path);
  const Cli cli = run_cli({"kavotrin", "--list=json", path});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(cli.status, 1);
  EXPECT_EQ(result.messages, cli.err);
  EXPECT_NE(result.error.message.find("is not an MPEG program, system or transport stream"),
            std::string::npos)
      << result.error.message;
}

TEST(Library, AnIdThatIsNoneIsRefusedBeforeReading) {
  Collect handler;
  const kavotrin::Result result = kavotrin::split_input(kData + "small3.vob", handler, {"xyz"});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.error.message.find("xyz is not a stream ID"), std::string::npos);
  EXPECT_TRUE(handler.begun.empty());
  // The listing stays empty here, unlike with a well-formed ID that the input lacks, where the
  // input is read and the format is known.
  EXPECT_EQ(result.listing.format, "");
}

// A handler that gives up at its first payload.
class Throwing : public kavotrin::PayloadHandler {
 public:
  // Only payload is overridden; begin_stream and begin_unit fall back on the base class.
  void payload(const std::string& id, std::span<const std::uint8_t>) override {
    throw std::runtime_error("no room for " + id);
  }
};

TEST(Library, AHandlerThatThrowsEndsTheRunWithAnErrorValue) {
  Throwing handler;
  // Declared outside the macro so that the value assigned within it can be checked afterwards.
  kavotrin::Result result;
  EXPECT_NO_THROW(result = kavotrin::split_input(kData + "small3.vob", handler));
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.status, 1);
  // The exception's own text follows the prefix, and e0 shows which stream's payload came first.
  EXPECT_EQ(result.error.message, "The run stopped: no room for e0");
  EXPECT_EQ(result.listing.format, "");
}

}  // namespace
