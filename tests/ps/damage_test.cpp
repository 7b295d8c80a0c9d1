// Every kind of broken input, on real streams (tests/data/small.mpg and small2.mpg, made by
// ffmpeg's MPEG-1 and MPEG-2 muxers):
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
#include "support/literal_splitter.h"
#include "support/read_in_pieces.h"
#include "support/stream_builder.h"

namespace {

Bytes load(const std::string& name) {
  std::ifstream file(std::string(KAVOTRIN_SOURCE_DIR "/tests/data/") + name, std::ios::binary);
  EXPECT_TRUE(file) << name;
  return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// A real stream and the elementary streams that went into it.
struct Sample {
  const char* name;
  Bytes stream;
  std::string video;
  std::string audio;
};

Sample load_sample(const char* name, const char* mpg, const char* video, const char* audio) {
  const Bytes v = load(video), a = load(audio);
  return {name, load(mpg), std::string(v.begin(), v.end()), std::string(a.begin(), a.end())};
}

// An MPEG-1 system stream (ffmpeg -f mpeg) and an MPEG-2 program stream (ffmpeg -f vob).
const std::vector<Sample>& samples() {
  static const std::vector<Sample> all = {
      load_sample("mpeg1", "small.mpg", "small.m1v", "small.mp2"),
      load_sample("mpeg2", "small2.mpg", "small2.m2v", "small.mp2"),
  };
  return all;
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
    if (code == 0xBA) size = (b[at + 4] >> 6) == 0b01 ? 14 + (b[at + 13] & 7) : 12;
    if (code == 0xBB || code >= 0xBC) size = 6 + (b[at + 4] << 8 | b[at + 5]);
    out.push_back({at, code, size});
    if (code == 0xB9) break;
    at += size;
  }
  return out;
}

// A packet of `stream_id` with payload: in MPEG-1 the first whose header is the bare 0x0f
// byte, in MPEG-2 the first with a PES header. `payload` is where its payload starts.
struct Packet {
  Structure at;
  std::size_t payload;
};
Packet payload_packet(const Bytes& b, std::uint8_t stream_id) {
  for (const Structure& s : structures(b)) {
    if (s.code != stream_id) continue;
    if (b[s.offset + 6] == 0x0F) return {s, s.offset + 7};
    if ((b[s.offset + 6] >> 6) == 0b10) return {s, s.offset + 9 + b[s.offset + 8]};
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
  std::function<Bytes(const Sample&)> damage;
  std::function<Expected(const Sample&, const Bytes& damaged)> expected;
  bool mpeg1_only = false;
  bool mpeg2_only = false;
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

Expected intact(const Sample& s, const Bytes&) { return {s.video, s.audio, "", 0}; }

std::vector<DamageCase> damage_cases() {
  return {
      {"Undamaged", [](const Sample& s) { return s.stream; }, intact},
      {"EndCodeRemoved",
       [](const Sample& s) { return Bytes(s.stream.begin(), s.stream.end() - 4); },
       [](const Sample& s, const Bytes& d) {
         return Expected{s.video, s.audio, eof_report(d.size()), 1};
       }},
      {"GarbageAtStart",
       [](const Sample& s) { return insert(s.stream, 0, bytes_of("garbage\x01\x02\xFF")); },
       intact},
      {"GarbageBetweenEveryStructure",
       [](const Sample& s) {
         Bytes b = s.stream;
         const auto all = structures(b);
         for (auto at = all.rbegin(); at != all.rend(); ++at)
           b = insert(b, at->offset, {0x00, 0x00, 0xAA, 0x01});
         return b;
       },
       intact},
      // Payload is taken by count: a start code inside it is payload like any other bytes.
      {"FakeStartCodeInsidePayload",
       [](const Sample& s) {
         Bytes b = s.stream;
         const Packet p = payload_packet(b, 0xE0);
         for (int i = 0; i < 4; ++i) b[p.payload + 20 + i] = Bytes{0x00, 0x00, 0x01, 0xE0}[i];
         return b;
       },
       [](const Sample& s, const Bytes&) {
         // The video is the original with the same four bytes replaced: find the packet's
         // payload in the elementary stream.
         const Packet p = payload_packet(s.stream, 0xE0);
         const std::string payload(
             s.stream.begin() + static_cast<std::ptrdiff_t>(p.payload),
             s.stream.begin() + static_cast<std::ptrdiff_t>(p.at.offset + p.at.size));
         std::string video = s.video;
         const std::size_t at = video.find(payload);
         EXPECT_NE(at, std::string::npos);
         video.replace(at + 20, 4, std::string("\x00\x00\x01\xE0", 4));
         return Expected{video, s.audio, "", 0};
       }},
      {"HeaderByteNot0x0F",
       [](const Sample& s) {
         Bytes b = s.stream;
         b[payload_packet(b, 0xE0).payload - 1] = 0x80;
         return b;
       },
       [](const Sample& s, const Bytes&) {
         return Expected{s.video, s.audio, "0x0f expected!\n", 0};
       },
       true},
      {"PacketLengthTooLarge",
       [](const Sample& s) {
         Bytes b = s.stream;
         b[payload_packet(b, 0xE0).at.offset + 5] += 10;
         return b;
       },
       [](const Sample& s, const Bytes&) {
         return Expected{std::nullopt, s.audio, "", 0};
       }},
      {"PacketLengthTooSmall",
       [](const Sample& s) {
         Bytes b = s.stream;
         b[payload_packet(b, 0xE0).at.offset + 5] -= 10;
         return b;
       },
       [](const Sample& s, const Bytes&) {
         return Expected{std::nullopt, s.audio, "", 0};
       }},
      // A packet_length one byte short of the PES header: the packet is passed over, its
      // header is not read on into the payload, and the structures after it are read as
      // they are (the rest of its payload is bytes between structures).
      {"PesHeaderPastThePacket",
       [](const Sample& s) {
         Bytes b = s.stream;
         const std::size_t at = payload_packet(b, 0xE0).at.offset;
         b[at + 4] = 0;
         b[at + 5] = static_cast<std::uint8_t>(2 + b[at + 8]);
         return b;
       },
       [](const Sample& s, const Bytes&) {
         return Expected{std::nullopt, s.audio,
                         "Packet of stream e0: its PES header runs past its end; passed over\n", 0};
       },
       false, true},
      {"TwoStreamsJoined",
       [](const Sample& s) {
         return join({s.stream, s.stream});
       },
       intact},
      {"Empty", [](const Sample&) { return Bytes{}; },
       [](const Sample&, const Bytes&) {
         return Expected{"", "", eof_report(0), 1};
       }},
  };
}

TEST(Damage, TableOfDamageKinds) {
  for (const Sample& sample : samples()) {
    for (const DamageCase& c : damage_cases()) {
      if (c.mpeg1_only && std::string(sample.name) != "mpeg1") continue;
      if (c.mpeg2_only && std::string(sample.name) != "mpeg2") continue;
      SCOPED_TRACE(std::string(sample.name) + " " + c.name);
      const Bytes damaged = c.damage(sample);
      const MemoryRun run = run_and_compare(damaged);
      const Expected e = c.expected(sample, damaged);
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
}

// Cut at every byte offset: the outputs are what the muxer put in up to there, the run ends
// with the report of the bytes read.
TEST(Damage, TruncationAtEveryOffset) {
  for (const Sample& sample : samples()) {
    const Bytes& whole = sample.stream;
    for (std::size_t length = 0; length < whole.size(); ++length) {
      SCOPED_TRACE(std::string(sample.name) + ", first " + std::to_string(length) + " bytes");
      const MemoryRun run = run_and_compare(
          Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
      EXPECT_EQ(sample.video.compare(0, run.video.size(), run.video), 0) << "video is a prefix";
      EXPECT_EQ(sample.audio.compare(0, run.audio.size(), run.audio), 0) << "audio is a prefix";
      EXPECT_EQ(run.err, eof_report(length));
      EXPECT_EQ(run.status, 1);
      if (HasFailure()) return;
    }
  }
}

}  // namespace

namespace {

// However the reads of the input come (a pipe may give a byte at a time), --all and
// --list=json give the same files, names and listing: what the recognisers see of a
// stream's first packet is its payload, never just what happened to be read of it.
TEST(Damage, ReadsOfAnySizeGiveTheSameResult) {
  // small3.vob, and MPEG-1 video after an MPEG-2 pack: only the whole first packet tells m1v
  // (a view cut short leaves the pack to name it).
  const Bytes film = load("es/film.m1v");
  const Bytes mpeg1_in_mpeg2 =
      join({pack_header_mpeg2(0, 10080),
            pes_packet(0xE0, film, {.pts = 3600}),
            end_code()});
  LongOptions o;
  o.all_prefix = "t";
  o.list = LongOptions::List::kJson;
  const RunSettings quiet{0, true};
  for (const Bytes& whole : {load("small3.vob"), mpeg1_in_mpeg2}) {
    const MemoryRun full = split_memory(whole, quiet, o);
    ASSERT_EQ(full.status, 0);
    ASSERT_EQ(full.files.size(), whole.size() == mpeg1_in_mpeg2.size() ? 1u : 4u);
    if (whole.size() == mpeg1_in_mpeg2.size()) {
      ASSERT_EQ(full.files.count("t-e0.m1v"), 1u);
    }
    expect_same_in_pieces(whole, quiet, o, full, {1, 2, 7, 100, 2047, 2048, 2049, 4095});
  }
}

// --all on a DVD-style stream (MPEG-2 video, MP2, AC-3 in private stream 1, LPCM), cut at
// every byte offset: every file is a prefix of the whole stream's file (a WAV's samples a
// prefix of its samples, its header telling their number), status 0 exactly when the cut
// falls between structures, and otherwise one line that says where.
TEST(Damage, EveryStreamTruncatedAtEveryOffset) {
  const Bytes whole = load("small3.vob");
  LongOptions o;
  o.all_prefix = "t";
  const RunSettings quiet{0, true};
  const MemoryRun full = split_memory(whole, quiet, o);
  ASSERT_EQ(full.status, 0);
  ASSERT_EQ(full.err, "");
  ASSERT_EQ(full.files.size(), 4u);
  std::vector<std::size_t> boundaries;
  for (const Structure& s : structures(whole)) boundaries.push_back(s.offset);
  boundaries.push_back(whole.size());
  // Between structures: at a boundary, or one or two bytes (zeros) past it, which are no
  // start code yet; three bytes past it are a start code cut short.
  auto between = [&](std::size_t length) {
    for (std::size_t back = 0; back <= 2 && back <= length; ++back) {
      if (std::find(boundaries.begin(), boundaries.end(), length - back) != boundaries.end()) {
        return true;
      }
    }
    return false;
  };
  auto samples_of = [](const std::string& wav) {
    const std::size_t data = wav.find("data");
    return data == std::string::npos ? std::string() : wav.substr(data + 8);
  };
  for (std::size_t length = 0; length < whole.size(); ++length) {
    SCOPED_TRACE("first " + std::to_string(length) + " bytes");
    const MemoryRun run = split_memory(
        std::span<const std::uint8_t>(whole.data(), length), quiet, o);
    for (const auto& [cut_name, content] : run.files) {
      // A stream whose first packet is cut before its header shows is named .bin.
      std::string name = cut_name;
      if (name.ends_with(".bin")) {
        for (const auto& [full_name, unused] : full.files) {
          if (full_name.compare(0, 5, name, 0, 5) == 0) name = full_name;
        }
      }
      ASSERT_EQ(full.files.count(name), 1u) << cut_name;
      const std::string& all = full.files.at(name);
      if (name.ends_with(".wav")) {
        const std::string part = samples_of(content), every = samples_of(all);
        EXPECT_EQ(content.substr(0, 4), "RIFF");
        EXPECT_EQ(every.compare(0, part.size(), part), 0) << name;
        const std::size_t size_at = content.find("data") + 4;
        const auto* p = reinterpret_cast<const std::uint8_t*>(content.data()) + size_at;
        EXPECT_EQ(p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::size_t>(p[3]) << 24,
                  part.size())
            << name;
      } else {
        EXPECT_EQ(all.compare(0, content.size(), content), 0) << name << " is a prefix";
      }
    }
    if (length < 3) {
      // Not one structure begun: no MPEG stream at all.
      EXPECT_EQ(run.err, length == 0 ? "Input file (memory) is not an MPEG program, system or "
                                       "transport stream (it is empty)\n"
                                     : "Input file (memory) is not an MPEG program, system or "
                                       "transport stream\n");
      EXPECT_EQ(run.status, 1);
    } else if (between(length)) {
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(run.status, 0);
    } else {
      EXPECT_TRUE(run.err.starts_with("Input ends inside ")) << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      EXPECT_EQ(run.status, 1);
    }
    if (HasFailure()) return;
  }
}

}  // namespace
