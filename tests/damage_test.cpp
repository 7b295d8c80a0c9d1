// Every kind of broken input, on a real stream (tests/data/small.mpg, made by ffmpeg's muxer):
// the run ends, no output is larger than the input, every channel equals the plain splitter's
// reading of the damaged bytes, and, where the damage cannot reach the payload, the outputs
// are the elementary streams that went into the muxer.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "frontend/program.h"
#include "literal_splitter.h"
#include "stream_builder.h"

namespace {

Bytes load(const std::string& name) {
  std::ifstream file(std::string(KAVOTRIN_SOURCE_DIR "/tests/data/") + name, std::ios::binary);
  EXPECT_TRUE(file) << name;
  return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

const Bytes& small() {
  static const Bytes bytes = load("small.mpg");
  return bytes;
}
std::string small_video() {
  static const Bytes bytes = load("small.m1v");
  return std::string(bytes.begin(), bytes.end());
}
std::string small_audio() {
  static const Bytes bytes = load("small.mp2");
  return std::string(bytes.begin(), bytes.end());
}

// Where each structure of a well-formed stream starts, and what it is.
struct Structure {
  std::size_t offset;
  std::uint8_t code;
  std::size_t size;  // start code included
};
std::vector<Structure> structures(const Bytes& b) {
  std::vector<Structure> out;
  for (std::size_t at = 0; at + 4 <= b.size();) {
    const std::uint8_t code = b[at + 3];
    std::size_t size = 4;
    if (code == 0xBA) size = 12;
    if (code == 0xBB || code >= 0xBC) size = 6 + (b[at + 4] << 8 | b[at + 5]);
    out.push_back({at, code, size});
    if (code == 0xB9) break;
    at += size;
  }
  return out;
}

// The first packet of `stream_id` whose header is the bare 0x0f byte.
Structure packet_with_marker_byte(const Bytes& b, std::uint8_t stream_id) {
  for (const Structure& s : structures(b)) {
    if (s.code == stream_id && b[s.offset + 6] == 0x0F) return s;
  }
  ADD_FAILURE() << "no such packet";
  return {};
}

Bytes insert(Bytes b, std::size_t at, const Bytes& what) {
  b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), what.begin(), what.end());
  return b;
}

std::string eof_report(std::size_t length) { return "pos=" + std::to_string(length) + "\nEOF\n"; }

// What the tool must do, beyond agreeing with the plain splitter and the size bound.
struct Expected {
  std::optional<std::string> video;
  std::optional<std::string> audio;
  std::string err;
  int status;
};

struct DamageCase {
  const char* name;
  std::function<Bytes()> damage;
  std::function<Expected(const Bytes& damaged)> expected;
};

// Runs the tool and the plain splitter on `stream` and checks the shared guarantees; returns
// the tool's run for the case's own expectations.
MemoryRun run_and_compare(const Bytes& stream) {
  const RunSettings settings{2, false};
  const MemoryRun run = split_memory(stream, settings);
  const MemoryRun plain = literal::split(stream, settings);
  EXPECT_LE(run.video.size(), stream.size());
  EXPECT_LE(run.audio.size(), stream.size());
  EXPECT_EQ(run.status, plain.status);
  EXPECT_EQ(run.err, plain.err);
  EXPECT_EQ(run.out, plain.out);
  EXPECT_EQ(run.video, plain.video);
  EXPECT_EQ(run.audio, plain.audio);
  return run;
}

std::vector<DamageCase> damage_cases() {
  const Expected intact{small_video(), small_audio(), "", 0};
  return {
      {"Undamaged", [] { return small(); }, [=](const Bytes&) { return intact; }},
      {"EndCodeRemoved", [] { return Bytes(small().begin(), small().end() - 4); },
       [](const Bytes& d) { return Expected{small_video(), small_audio(), eof_report(d.size()), 1}; }},
      {"GarbageAtStart", [] { return insert(small(), 0, bytes_of("garbage\x01\x02\xFF")); },
       [=](const Bytes&) { return intact; }},
      {"GarbageBetweenEveryPacket",
       [] {
         Bytes b = small();
         const auto all = structures(b);
         for (auto s = all.rbegin(); s != all.rend(); ++s) b = insert(b, s->offset, {0x00, 0x00, 0xAA, 0x01});
         return b;
       },
       [=](const Bytes&) { return intact; }},
      // Payload is taken by count: a start code inside it is payload like any other bytes.
      {"FakeStartCodeInsidePayload",
       [] {
         Bytes b = small();
         const Structure p = packet_with_marker_byte(b, 0xE0);
         for (int i = 0; i < 4; ++i) b[p.offset + 7 + 20 + i] = Bytes{0x00, 0x00, 0x01, 0xE0}[i];
         return b;
       },
       [](const Bytes&) {
         // The video is the original with the same four bytes replaced: find the packet's
         // payload in the elementary stream.
         const Bytes& b = small();
         const Structure p = packet_with_marker_byte(b, 0xE0);
         const std::string payload(b.begin() + static_cast<std::ptrdiff_t>(p.offset + 7),
                                   b.begin() + static_cast<std::ptrdiff_t>(p.offset + p.size));
         std::string video = small_video();
         const std::size_t at = video.find(payload);
         EXPECT_NE(at, std::string::npos);
         video.replace(at + 20, 4, std::string("\x00\x00\x01\xE0", 4));
         return Expected{video, small_audio(), "", 0};
       }},
      {"HeaderByteNot0x0F",
       [] {
         Bytes b = small();
         b[packet_with_marker_byte(b, 0xE0).offset + 6] = 0x80;
         return b;
       },
       [](const Bytes&) { return Expected{small_video(), small_audio(), "0x0f expected!\n", 0}; }},
      {"PacketLengthTooLarge",
       [] {
         Bytes b = small();
         b[packet_with_marker_byte(b, 0xE0).offset + 5] += 10;
         return b;
       },
       [](const Bytes&) { return Expected{std::nullopt, small_audio(), "", 0}; }},
      {"PacketLengthTooSmall",
       [] {
         Bytes b = small();
         b[packet_with_marker_byte(b, 0xE0).offset + 5] -= 10;
         return b;
       },
       [](const Bytes&) { return Expected{std::nullopt, small_audio(), "", 0}; }},
      {"TwoStreamsJoined", [] { return join({small(), small()}); }, [=](const Bytes&) { return intact; }},
      {"Empty", [] { return Bytes{}; }, [](const Bytes&) { return Expected{"", "", eof_report(0), 1}; }},
  };
}

TEST(Damage, TableOfDamageKinds) {
  for (const DamageCase& c : damage_cases()) {
    SCOPED_TRACE(c.name);
    const Bytes damaged = c.damage();
    const MemoryRun run = run_and_compare(damaged);
    const Expected e = c.expected(damaged);
    if (e.video) {
      EXPECT_EQ(run.video, *e.video);
    }
    if (e.audio) {
      EXPECT_EQ(run.audio, *e.audio);
    }
    EXPECT_EQ(run.err, e.err);
    EXPECT_EQ(run.status, e.status);
  }
}

// Cut at every byte offset: the outputs are what the muxer put in up to there, the run ends
// with the report of the bytes read.
TEST(Damage, TruncationAtEveryOffset) {
  const Bytes& whole = small();
  for (std::size_t length = 0; length < whole.size(); ++length) {
    SCOPED_TRACE("first " + std::to_string(length) + " bytes");
    const MemoryRun run = run_and_compare(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
    EXPECT_EQ(small_video().compare(0, run.video.size(), run.video), 0) << "video is a prefix";
    EXPECT_EQ(small_audio().compare(0, run.audio.size(), run.audio), 0) << "audio is a prefix";
    EXPECT_EQ(run.err, eof_report(length));
    EXPECT_EQ(run.status, 1);
    if (HasFailure()) return;
  }
}

}  // namespace
