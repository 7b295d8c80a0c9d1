// Every kind of broken transport stream, on the real small.ts (ffmpeg -f mpegts: MPEG-2 video
// on 0x100, MP2 on 0x101 "eng", AC-3 on 0x102 "deu") and on streams built packet by packet:
// the run ends, every file --all writes holds exactly the bytes the plain reading of the
// damaged input gives for its PID (tests/support/literal_ts.h), standard error holds exactly its
// warnings, and the status is its status; the three-name call writes the same bytes for the
// first program's first video and audio stream. Where a case knows what the damage does to
// the bytes it built, the plain reading is held to that as well.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/program.h"
#include "support/literal_splitter.h"
#include "support/literal_ts.h"
#include "support/read_in_pieces.h"
#include "support/stream_builder.h"
#include "support/ts_builder.h"

namespace {

using tsb::Packets;

const RunSettings kQuiet{0, true};

Bytes load(const std::string& name) {
  std::ifstream file(std::string(KAVOTRIN_SOURCE_DIR "/tests/data/") + name, std::ios::binary);
  EXPECT_TRUE(file) << name;
  return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// small.ts, packet by packet.
const Packets& small_ts() {
  static const Packets packets = [] {
    const Bytes all = load("small.ts");
    Packets out;
    for (std::size_t at = 0; at + 188 <= all.size(); at += 188) {
      out.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(at),
                       all.begin() + static_cast<std::ptrdiff_t>(at + 188));
    }
    EXPECT_EQ(out.size() * 188, all.size());
    return out;
  }();
  return packets;
}

// What a packet carries after its header and adaptation field.
std::string payload_of(const Bytes& p) {
  std::size_t at = 4;
  if (p[3] & 0x20) at += 1 + p[4];
  return std::string(p.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(at, 188)), p.end());
}

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

std::string lost(int pid, int n, std::size_t at) {
  char line[100];
  std::snprintf(line, sizeof line, "PID %04x: %d packet%s lost before byte %zu\n", pid, n,
                n == 1 ? "" : "s", at);
  return line;
}
std::string sync_lost(std::size_t at, std::size_t again) {
  return "Sync lost at byte " + std::to_string(at) + ", found again at byte " +
         std::to_string(again) + "\n";
}
std::string cut(std::size_t at, std::size_t there, std::size_t size = 188) {
  return "Input ends inside a transport packet at byte " + std::to_string(at) + ": " +
         std::to_string(there) + " of its " + std::to_string(size) + " bytes are there\n";
}
std::string hex4(int pid) {
  char t[16];
  std::snprintf(t, sizeof t, "%04x", static_cast<unsigned>(pid));
  return t;
}

// The tool against the plain reading on one input: with --all, every file by its PID (named
// t-PPPP, with -lng when the PMT gives a language), standard error and status; and the
// three-name call. Returns the plain reading.
literal_ts::Result expect_same(const Bytes& stream, const std::string& what) {
  SCOPED_TRACE(what);
  const literal_ts::Result model = literal_ts::split(stream);
  LongOptions all;
  all.all_prefix = "t";
  if (!model.transport) {
    // Not a transport stream: the program stream reading, which has its own plain model.
    const MemoryRun three = split_memory(stream, kQuiet);
    const MemoryRun plain = literal::split(stream, kQuiet);
    EXPECT_EQ(three.status, plain.status);
    EXPECT_EQ(three.err, plain.err);
    EXPECT_EQ(three.video, plain.video);
    EXPECT_EQ(three.audio, plain.audio);
    for (const auto& [name, content] : split_memory(stream, kQuiet, all).files) {
      EXPECT_EQ(name.find_first_of(".-", 2), 4u) << name << ": a stream ID, not a PID";
    }
    return model;
  }
  const MemoryRun run = split_memory(stream, kQuiet, all);

  EXPECT_EQ(run.status, model.status);
  EXPECT_EQ(run.err, model.err);
  EXPECT_EQ(run.out, "");
  std::map<int, std::string> written;
  for (const auto& [name, content] : run.files) {
    EXPECT_LE(content.size(), stream.size()) << name;
    int pid = -1;
    if (name.size() > 7 && name.compare(0, 2, "t-") == 0) {
      pid = static_cast<int>(std::strtol(name.substr(2, 4).c_str(), nullptr, 16));
    }
    if (!model.bytes.count(pid)) {
      ADD_FAILURE() << "a file the plain reading does not write: " << name;
      continue;
    }
    const std::string& language = model.language.at(pid);
    const std::string stem = "t-" + hex4(pid) + (language.empty() ? "" : "-" + language) + ".";
    EXPECT_EQ(name.compare(0, stem.size(), stem), 0) << name << " is not " << stem << "EXT";
    written[pid] = content;
  }
  EXPECT_EQ(written.size(), model.bytes.size());
  for (const auto& [pid, bytes] : model.bytes) {
    EXPECT_TRUE(written.count(pid)) << "no file for PID " << hex4(pid);
    if (written.count(pid)) {
      EXPECT_EQ(written[pid].size(), bytes.size()) << hex4(pid);
      EXPECT_TRUE(written[pid] == bytes) << "the bytes of PID " << hex4(pid);
    }
  }
  // The same read block by block, the reads as short as from a pipe: packets across every
  // kind of block boundary read as when all is in view.
  expect_same_in_pieces(stream, kQuiet, all, run, {1 + stream.size() % 1499});
  if (model.short_input) {
    // The three-name call reads a whole input too short for five sync bytes as it always has.
    const MemoryRun three = split_memory(stream, kQuiet);
    const MemoryRun plain = literal::split(stream, kQuiet);
    EXPECT_EQ(three.status, plain.status);
    EXPECT_EQ(three.err, plain.err);
    EXPECT_EQ(three.video, plain.video);
    EXPECT_EQ(three.audio, plain.audio);
    return model;
  }
  const MemoryRun three = split_memory(stream, kQuiet);
  // After the warnings, a line for each of the two streams the input did not hold.
  std::vector<std::pair<std::string, std::string>> missing;  // the line's start and end
  const std::pair<int, std::string> chosen[] = {{model.chosen_video, "video"},
                                                {model.chosen_audio, "audio"}};
  for (const auto& [pid, kind] : chosen) {
    if (pid >= 0 && model.bytes.count(pid)) continue;
    const bool scrambled = model.scrambled_only.count(pid) > 0;
    missing.emplace_back(
        pid < 0     ? "The first program has no " + kind + " stream (the input holds "
        : scrambled ? "Stream " + hex4(pid) + " has no readable packet"
                    : "Stream " + hex4(pid) + " is not in the input (it holds ",
        std::string(scrambled ? "" : ")") + ": (" + kind + ") is empty");
  }
  EXPECT_EQ(three.status, missing.empty() ? model.status : 1);
  EXPECT_EQ(three.err.substr(0, model.err.size()), model.err);
  std::istringstream said(three.err.substr(std::min(model.err.size(), three.err.size())));
  for (const auto& [start, end] : missing) {
    std::string line;
    std::getline(said, line);
    EXPECT_TRUE(line.starts_with(start) && line.ends_with(end)) << line << " is not " << start << "..." << end;
  }
  EXPECT_EQ(said.rdbuf()->in_avail(), 0) << three.err;
  EXPECT_TRUE(three.video == model.video()) << "video, PID " << model.video_pid;
  EXPECT_TRUE(three.audio == model.audio()) << "audio, PID " << model.audio_pid;
  return model;
}

// ---- the builder and the plain reading against what was built ----------------------------

TEST(TsBuilder, CrcAndPacketLayout) {
  EXPECT_EQ(tsb::crc32(bytes_of("123456789")), 0x0376E6E7u);  // the published check value
  const Bytes pat = tsb::pat(1, 0, {{1, 0x1000}});
  EXPECT_EQ(tsb::crc32(pat), 0u);  // over a whole section, its CRC included
  // ffmpeg's PAT in small.ts, packet 1: the builder writes the same section.
  const Bytes& real = small_ts()[1];
  EXPECT_EQ(Bytes(real.begin() + 5, real.begin() + 5 + static_cast<std::ptrdiff_t>(pat.size())), pat);
  int cc = 3;
  const Packets p = tsb::pes_packets(0x100, pes_packet(0xE0, counting_bytes(400), {.pts = 1}), cc,
                                     tsb::AdaptationField{.pcr_base = 5});
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(cc, 6);
  for (const Bytes& b : p) EXPECT_EQ(b.size(), 188u);
  EXPECT_EQ(Bytes(p[0].begin(), p[0].begin() + 6), (Bytes{0x47, 0x41, 0x00, 0x33, 0x07, 0x10}));
  EXPECT_EQ(Bytes(p[1].begin(), p[1].begin() + 4), (Bytes{0x47, 0x01, 0x00, 0x14}));
  // 14 + 400 PES bytes: 176 in the first packet, 184 in the second, 54 in the last after
  // 129 bytes of adaptation field.
  EXPECT_EQ(Bytes(p[2].begin(), p[2].begin() + 6), (Bytes{0x47, 0x01, 0x00, 0x35, 0x81, 0x00}));
  EXPECT_EQ(payload_of(p[0]).size() + payload_of(p[1]).size() + payload_of(p[2]).size(), 414u);
  EXPECT_EQ(tsb::packet({.pid = 0x42, .continuity = 1}, std::nullopt, Bytes(183, 9))[4], 0x00);
}

// A program with a video and an audio stream, built, and the plain reading of it: the PES
// payloads as they went in, nothing else.
TEST(LiteralTs, ReadsWhatWasBuilt) {
  int cc0 = 0, cc1 = 0, ccv = 0, cca = 0;
  Packets p = tsb::section_packets(0, tsb::pat(1, 0, {{1, 0x1000}}), cc0);
  for (Bytes& b : tsb::section_packets(
           0x1000, tsb::pmt(1, 0, 0x100, {{0x02, 0x100, ""}, {0x03, 0x101, "Fra"}}), cc1))
    p.push_back(b);
  const Bytes v1 = counting_bytes(500, 1), v2 = counting_bytes(30, 7), a = counting_bytes(200, 9);
  for (const Bytes& pes : {pes_packet(0xE0, v1, {.pts = 9, .packet_length = 0}),
                           pes_packet(0xC0, a, {.pts = 3}), pes_packet(0xE0, v2, {.pts = 9})}) {
    const bool video = pes[3] == 0xE0;
    for (Bytes& b : tsb::pes_packets(video ? 0x100 : 0x101, pes, video ? ccv : cca)) p.push_back(b);
  }
  const literal_ts::Result r = expect_same(tsb::join(p), "built");
  EXPECT_EQ(r.bytes, (std::map<int, std::string>{{0x100, text(v1) + text(v2)}, {0x101, text(a)}}));
  EXPECT_EQ(r.language.at(0x101), "fra");
  EXPECT_EQ(r.video_pid, 0x100);
  EXPECT_EQ(r.audio_pid, 0x101);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// ---- the table ------------------------------------------------------------------------------

struct Case {
  const char* name;
  Bytes stream;
  // What the plain reading must give, from how the case was built; nullopt: no more than
  // agreeing with the tool.
  std::optional<std::map<int, std::string>> bytes;
  std::string err;
  int status;
};

// The undamaged small.ts as the plain reading sees it.
const std::map<int, std::string>& small_bytes() {
  static const std::map<int, std::string> bytes = literal_ts::split(tsb::join(small_ts())).bytes;
  return bytes;
}

// small_bytes() with the payload of small.ts's packet `n` taken out of its PID's bytes.
std::map<int, std::string> without_packet(std::size_t n) {
  std::map<int, std::string> b = small_bytes();
  const Bytes& p = small_ts()[n];
  std::string& s = b.at(tsb::pid_of(p));
  const std::string payload = payload_of(p);
  const std::size_t at = s.find(payload);
  EXPECT_NE(at, std::string::npos);
  EXPECT_EQ(s.find(payload, at + 1), std::string::npos) << "the payload is not unique";
  s.erase(at, payload.size());
  return b;
}

Packets small_with(const std::function<void(Packets&)>& change) {
  Packets p = small_ts();
  change(p);
  return p;
}

std::vector<Case> small_cases() {
  const Packets& s = small_ts();
  std::vector<Case> cases;
  cases.push_back({"Undamaged", tsb::join(s), std::nullopt, "", 0});
  // Packet 5: video, continuity_counter 2, 184 bytes of payload in the middle of a PES packet.
  cases.push_back({"DroppedPacket",
                   tsb::join(small_with([](Packets& p) { p.erase(p.begin() + 5); })),
                   without_packet(5), lost(0x100, 1, 5 * 188), 0});
  // Packet 5 with its sync byte lost, the rest of it intact: no packet, and its payload gone.
  cases.push_back({"SyncByteLost",
                   tsb::join(small_with([](Packets& p) { p[5][0] = 0x00; })), without_packet(5),
                   sync_lost(5 * 188, 6 * 188) + lost(0x100, 1, 6 * 188), 0});
  // Packet 7's counter 4 made 9: five lost before it, and eleven before packet 8 (counter 5).
  cases.push_back({"FlippedContinuityCounter",
                   tsb::join(small_with([](Packets& p) { tsb::set_cc(p[7], 9); })), small_bytes(),
                   lost(0x100, 5, 7 * 188) + lost(0x100, 11, 8 * 188), 0});
  // The error indicator drops the packet and leaves the counter as it was: one lost after it.
  // A packet flagged with transport_error_indicator is dropped, and counted as an error: not
  // as a lost packet too.
  cases.push_back({"ErrorIndicator",
                   tsb::join(small_with([](Packets& p) { p[6][1] |= 0x80; })), without_packet(6),
                   "", 0});
  // Also on the PMT's PID: the packet is gone, and with it the first reading of the PMT; the
  // next PMT (packet 18, the PID's first counter) names the streams, and the PES packets
  // before it are not written.
  cases.push_back({"ErrorIndicatorOnThePmt",
                   tsb::join(small_with([](Packets& p) { p[2][1] |= 0x80; })), std::nullopt,
                   "", 0});
  const Bytes garbage = bytes_of("garbage: no sync byte");
  cases.push_back({"GarbageBetweenPackets",
                   join({tsb::join(Packets(s.begin(), s.begin() + 10)), garbage,
                         tsb::join(Packets(s.begin() + 10, s.end()))}),
                   small_bytes(), sync_lost(1880, 1880 + garbage.size()), 0});
  // A sync byte in the garbage that no other follows one packet later is no packet.
  cases.push_back({"GarbageWithASyncByte",
                   join({tsb::join(Packets(s.begin(), s.begin() + 10)), {0x12, 0x47, 0x00},
                         tsb::join(Packets(s.begin() + 10, s.end()))}),
                   small_bytes(), sync_lost(1880, 1883), 0});
  cases.push_back({"GarbageAtTheEnd", join({tsb::join(s), garbage}), small_bytes(),
                   sync_lost(s.size() * 188, s.size() * 188 + garbage.size()), 0});
  // A capture that starts 100 bytes into the first packet (the SDT): skipped, nothing said.
  {
    const Bytes all = tsb::join(s);
    cases.push_back({"StartsMidPacket", Bytes(all.begin() + 100, all.end()), small_bytes(), "", 0});
  }
  // Packet 4 sent twice: the second is passed over.
  cases.push_back({"DuplicatePacket",
                   tsb::join(small_with([](Packets& p) { p.insert(p.begin() + 4, p[4]); })),
                   small_bytes(), "", 0});
  // The same PES packet sent twice in a row, each packet twice: nothing changes.
  cases.push_back({"EveryAudioPacketTwice", tsb::join(small_with([](Packets& p) {
                     for (std::size_t n = 40; n >= 31; --n) p.insert(p.begin() + static_cast<std::ptrdiff_t>(n), p[n]);
                   })),
                   small_bytes(), "", 0});
  // Packet 33 (MP2, in the middle of its only PES packet) scrambled: the PES ends there, and
  // one warning for two scrambled packets.
  {
    std::map<int, std::string> b = small_bytes();
    std::string& mp2 = b.at(0x101);
    mp2.resize(mp2.find(payload_of(s[33])));
    cases.push_back({"ScrambledPackets", tsb::join(small_with([](Packets& p) {
                       p[33][3] |= 0x80;
                       p[35][3] |= 0xC0;
                     })),
                     b, "PID 0101 is scrambled: its payload is not written\n", 0});
  }
  // Packet 11 (video, a 159-byte field before 24 payload bytes): a length of 184 runs past the
  // packet, which is dropped; its counter still counts.
  cases.push_back({"AdaptationFieldLongerThanThePacket",
                   tsb::join(small_with([](Packets& p) { p[11][4] = 184; })), without_packet(11),
                   "", 0});
  cases.push_back({"AdaptationFieldOf255",
                   tsb::join(small_with([](Packets& p) { p[11][4] = 255; })), without_packet(11),
                   "", 0});
  // The discontinuity_indicator: a counter that starts again is no loss.
  cases.push_back({"DiscontinuityIndicator", tsb::join(small_with([](Packets& p) {
                     p[11][5] |= 0x80;
                     for (std::size_t n = 11; n <= 30; ++n)
                       if (tsb::pid_of(p[n]) == 0x100) tsb::set_cc(p[n], tsb::cc_of(p[n]) + 7);
                   })),
                   small_bytes(), "", 0});
  // The PMT's CRC broken in its first copy: said, and the streams wait for the next copy.
  cases.push_back({"PmtFailsItsCrc", tsb::join(small_with([](Packets& p) { p[2][20] ^= 0x01; })),
                   std::nullopt, "PID 1000: a PMT section fails its CRC at byte 376, dropped\n", 0});
  cases.push_back({"PatFailsItsCrc", tsb::join(small_with([](Packets& p) { p[1][12] ^= 0x40; })),
                   std::nullopt, "PID 0000: a PAT section fails its CRC at byte 188, dropped\n", 0});
  cases.push_back({"M2tsLayout", tsb::with_time_codes(s), small_bytes(), "", 0});
  cases.push_back({"M2tsCutInsideAPacket",
                   [&] {
                     Bytes b = tsb::with_time_codes(s);
                     b.resize(b.size() - 100);
                     return b;
                   }(),
                   std::nullopt, cut(55 * 192 + 4, 88, 192), 1});
  cases.push_back({"Layout204", tsb::with_parity(s), small_bytes(), "", 0});
  // The last packet a common one (video in the middle of its PES packet), with no time code
  // after it.
  cases.push_back({"Layout192EndsInTheMiddleOfAPesPacket",
                   tsb::with_time_codes(Packets(s.begin(), s.begin() + 6)), std::nullopt, "", 0});
  cases.push_back({"Layout204CutInsideItsParity",
                   [&] {
                     Bytes b = tsb::with_parity(s);
                     b.resize(b.size() - 5);
                     return b;
                   }(),
                   small_bytes(), cut(55 * 204, 199, 204), 1});
  // Damage in the other layouts: a packet dropped, a counter flipped.
  cases.push_back({"M2tsDroppedPacket",
                   tsb::with_time_codes(small_with([](Packets& p) { p.erase(p.begin() + 5); })),
                   without_packet(5), lost(0x100, 1, 5 * 192 + 4), 0});
  {
    // A 188-byte recording joined with a 192-byte one: the packet size is found again.
    const Packets p = small_ts();
    const Packets second(p.begin() + 28, p.end());
    cases.push_back({"JoinedWith192BytePackets",
                     join({tsb::join(Packets(p.begin(), p.begin() + 28)), tsb::with_time_codes(second)}),
                     small_bytes(),
                     "Sync lost at byte 5264, found again at byte 5268 in 192-byte packets\n", 0});
    cases.push_back({"JoinedWith204BytePackets",
                     join({tsb::join(Packets(p.begin(), p.begin() + 28)), tsb::with_parity(second)}),
                     small_bytes(),
                     "Sync lost at byte 5452, found again at byte 5468 in 204-byte packets\n", 0});
    cases.push_back({"192JoinedWith188BytePackets",
                     join({tsb::with_time_codes(Packets(p.begin(), p.begin() + 28)), tsb::join(second)}),
                     small_bytes(),
                     "Sync lost at byte 5376, found again at byte 5376 in 188-byte packets\n", 0});
  }
  cases.push_back({"Layout204FlippedCounter",
                   tsb::with_parity(small_with([](Packets& p) { tsb::set_cc(p[7], 9); })),
                   small_bytes(), lost(0x100, 5, 7 * 204) + lost(0x100, 11, 8 * 204), 0});
  return cases;
}

// Two programs of our own, built, for what small.ts does not have.
struct Built {
  Packets packets;
  int cc[0x2000] = {};
  void add(const Packets& p) { packets.insert(packets.end(), p.begin(), p.end()); }
  void pat(const std::vector<tsb::Program>& programs, int version = 0) {
    add(tsb::section_packets(0, tsb::pat(1, version, programs), cc[0]));
  }
  void pmt(int pid, int program, int version, const std::vector<tsb::Stream>& streams) {
    add(tsb::section_packets(pid, tsb::pmt(program, version, 0x1FFF, streams), cc[pid]));
  }
  void pes(int pid, int stream_id, const Bytes& payload, const PesHeader& h = {.pts = 1}) {
    add(tsb::pes_packets(pid, pes_packet(stream_id, payload, h), cc[pid]));
  }
  Bytes bytes() const { return tsb::join(packets); }
};

std::vector<Case> built_cases() {
  std::vector<Case> cases;
  const Bytes a = counting_bytes(300, 1), b = counting_bytes(40, 2), c = counting_bytes(250, 3),
              d = counting_bytes(9, 4);
  {
    // Version 1 of the PMT moves 0x101 from MP2 to AC-3 and adds 0x103; 0x103's packet before
    // it is not written, and 0x101 goes on into the same file.
    Built s;
    s.pat({{1, 0x1000}});
    s.pmt(0x1000, 1, 0, {{0x02, 0x100, ""}, {0x03, 0x101, "eng"}});
    s.pes(0x100, 0xE0, a);
    s.pes(0x101, 0xC0, b);
    s.pes(0x103, 0xC1, d);
    s.pmt(0x1000, 1, 1, {{0x02, 0x100, ""}, {0x81, 0x101, "deu"}, {0x04, 0x103, "ita"}});
    s.pes(0x101, 0xBD, c);
    s.pes(0x103, 0xC1, b);
    s.pes(0x100, 0xE0, d);
    cases.push_back({"PmtNewVersion", s.bytes(),
                     std::map<int, std::string>{{0x100, text(a) + text(d)},
                                                {0x101, text(b) + text(c)},
                                                {0x103, text(b)}},
                     "", 0});
  }
  {
    // Other streams under the same version number (tstools' ps2ts adds its AC-3 stream so):
    // a changed table is new whatever its version says. The same bytes again change nothing.
    Built s;
    s.pat({{1, 0x1000}});
    s.pmt(0x1000, 1, 4, {{0x02, 0x100, ""}});
    s.pmt(0x1000, 1, 4, {{0x02, 0x100, ""}, {0x03, 0x101, ""}});
    s.pes(0x101, 0xC0, b);
    s.pmt(0x1000, 1, 4, {{0x02, 0x100, ""}, {0x03, 0x101, ""}});
    s.pes(0x100, 0xE0, a);
    s.pes(0x101, 0xC0, c);
    cases.push_back({"PmtSameVersion", s.bytes(),
                     std::map<int, std::string>{{0x100, text(a)}, {0x101, text(b) + text(c)}}, "",
                     0});
  }
  {
    // A PAT in two sections of one version: the table is both sections' programs.
    Built s;
    s.add(tsb::section_packets(0, tsb::pat(1, 3, {{1, 0x1000}}, true, 0, 1), s.cc[0]));
    s.add(tsb::section_packets(0, tsb::pat(1, 3, {{2, 0x1001}}, true, 1, 1), s.cc[0]));
    s.pmt(0x1000, 1, 0, {{0x02, 0x100, ""}});
    s.pmt(0x1001, 2, 0, {{0x03, 0x101, ""}});
    s.pes(0x100, 0xE0, a);
    s.pes(0x101, 0xC0, b);
    cases.push_back({"PatInTwoSections", s.bytes(),
                     std::map<int, std::string>{{0x100, text(a)}, {0x101, text(b)}}, "", 0});
  }
  {
    // A new PAT version moves the program's map to another PID, which then names the streams.
    Built s;
    s.pat({{1, 0x1000}}, 0);
    s.pmt(0x1000, 1, 0, {{0x02, 0x100, ""}});
    s.pes(0x100, 0xE0, a);
    s.pat({{1, 0x1001}}, 1);
    s.pmt(0x1001, 1, 0, {{0x02, 0x100, ""}, {0x03, 0x101, ""}});
    s.pes(0x101, 0xC0, b);
    cases.push_back({"PatMovesTheMap", s.bytes(),
                     std::map<int, std::string>{{0x100, text(a)}, {0x101, text(b)}}, "", 0});
  }
  {
    // SCTE-35 (0x86 outside a Blu-ray program) comes in sections: no PES damage, no file.
    Built s;
    s.pat({{1, 0x1000}});
    s.pmt(0x1000, 1, 0, {{0x86, 0x1F4, ""}, {0x02, 0x100, ""}});
    s.add(tsb::section_packets(0x1F4, tsb::long_section(0xFC, {0x00, 0x00, 0xC1, 0x00, 0x00}),
                               s.cc[0x1F4]));
    s.pes(0x100, 0xE0, a);
    cases.push_back({"Scte35InSections", s.bytes(), std::map<int, std::string>{{0x100, text(a)}},
                     "", 0});
  }
  {
    // The next recording's PAT puts its map on what was a stream's PID (cat of two of
    // ffmpeg's recordings, one in m2ts mode): the PID carries the map from then on.
    Built s;
    s.pat({{1, 0x1000}});
    s.pmt(0x1000, 1, 0, {{0x02, 0x100, ""}});
    s.pes(0x100, 0xE0, a);
    s.pat({{1, 0x100}});
    s.pmt(0x100, 1, 0, {{0x02, 0x200, ""}});
    s.pes(0x200, 0xE0, b);
    cases.push_back({"PatPutsItsMapOnAStreamPid", s.bytes(),
                     std::map<int, std::string>{{0x100, text(a)}, {0x200, text(b)}}, "", 0});
  }
  {
    // A PMT whose CRC is right and whose ES_info_length runs past the section: said, dropped;
    // the next one is read.
    Built s;
    s.pat({{1, 0x1000}});
    const Bytes bad_body = {0x00, 0x01, 0xC1, 0x00, 0x00, 0xFF, 0xFF, 0xF0, 0x00,
                            0x02, 0xE1, 0x00, 0xF0, 0x40};
    s.add(tsb::section_packets(0x1000, tsb::long_section(0x02, bad_body), s.cc[0x1000]));
    s.pmt(0x1000, 1, 1, {{0x02, 0x100, ""}});
    s.pes(0x100, 0xE0, a);
    cases.push_back({"PmtWithALengthPastItsEnd", s.bytes(),
                     std::map<int, std::string>{{0x100, text(a)}},
                     "PID 1000: a PMT section at byte 188 is impossible (a length inside it runs "
                     "past its end), dropped\n",
                     0});
  }
  {
    // A PES packet that ends with its second transport packet, then a packet on its PID that
    // starts nothing: its bytes belong to no PES packet and are not written.
    Built s;
    s.pat({{1, 0x1000}});
    s.pmt(0x1000, 1, 0, {{0x02, 0x100, ""}});
    const Bytes e = counting_bytes(2 * 184 - 14, 5);
    s.pes(0x100, 0xE0, e);
    s.add({tsb::packet({.pid = 0x100, .continuity = s.cc[0x100]}, std::nullopt, Bytes(184, 0xAA))});
    s.cc[0x100] = (s.cc[0x100] + 1) & 0xF;
    s.pes(0x100, 0xE0, b);
    cases.push_back({"PesEndsWithItsPacket", s.bytes(),
                     std::map<int, std::string>{{0x100, text(e) + text(b)}}, "", 0});
  }
  {
    // PES packets before the PAT (and its PMT): not written; after them, written.
    Built s;
    s.pes(0x100, 0xE0, a);
    s.pes(0x101, 0xC0, b);
    s.pat({{1, 0x1000}});
    s.pes(0x100, 0xE0, c);
    s.pmt(0x1000, 1, 0, {{0x02, 0x100, ""}, {0x03, 0x101, ""}});
    s.pes(0x101, 0xC0, d);
    s.pes(0x100, 0xE0, b);
    cases.push_back({"LatePat", s.bytes(),
                     std::map<int, std::string>{{0x100, text(b)}, {0x101, text(d)}}, "", 0});
  }
  {
    // A PID that no PMT names, and one that a second program names.
    Built s;
    s.pat({{1, 0x1000}, {2, 0x1001}});
    s.pmt(0x1000, 1, 0, {{0x02, 0x100, ""}});
    s.pes(0x200, 0xE1, a);
    s.pes(0x100, 0xE0, b);
    s.pmt(0x1001, 2, 0, {{0x1B, 0x200, ""}, {0x0F, 0x201, "nld"}});
    s.pes(0x200, 0xE1, c);
    s.pes(0x201, 0xC0, d);
    s.pes(0x300, 0xC0, d);
    cases.push_back({"PidsNoPmtNames", s.bytes(),
                     std::map<int, std::string>{{0x100, text(b)}, {0x200, text(c)}, {0x201, text(d)}},
                     "", 0});
  }
  {
    // A PAT announced for later (current_next_indicator 0) that moves the program's map is not
    // taken yet: the PMT on the PID of the PAT in force names the streams.
    Built s;
    s.pat({{1, 0x1000}});
    s.add(tsb::section_packets(0, tsb::pat(1, 1, {{1, 0x1001}}, false), s.cc[0]));
    s.pmt(0x1000, 1, 0, {{0x02, 0x100, ""}});
    s.pes(0x100, 0xE0, a);
    cases.push_back({"PatForLater", s.bytes(), std::map<int, std::string>{{0x100, text(a)}}, "",
                     0});
  }
  {
    // A second program in a later PAT is taken; a PAT without the first program changes nothing.
    Built s;
    s.pat({{1, 0x1000}});
    s.pmt(0x1000, 1, 0, {{0x02, 0x100, ""}});
    s.pat({{2, 0x1001}}, 1);
    s.pmt(0x1001, 2, 0, {{0x03, 0x101, ""}});
    s.pes(0x100, 0xE0, a);
    s.pes(0x101, 0xC0, b);
    cases.push_back({"ProgramAddedByANewPat", s.bytes(),
                     std::map<int, std::string>{{0x100, text(a)}, {0x101, text(b)}}, "", 0});
  }
  {
    // The PES header does not fit its first transport packet (an adaptation field leaves 12
    // bytes; the header wants 14): it is read on in the next one, and the PES packet written.
    Built s;
    s.pat({{1, 0x1000}});
    s.pmt(0x1000, 1, 0, {{0x02, 0x100, ""}});
    s.add(tsb::pes_packets(0x100, pes_packet(0xE0, a, {.pts = 1}), s.cc[0x100],
                           tsb::AdaptationField{.stuffing = 170}));
    EXPECT_EQ(payload_of(s.packets[2]).size(), 12u);
    s.pes(0x100, 0xE0, b);
    // A PES start of 8 bytes that the next unit start cuts short, and one without a start
    // code: both said and passed over.
    const std::size_t cut_at = s.packets.size() * 188;
    s.add(tsb::pes_packets(0x100, {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0x00}, s.cc[0x100]));
    const std::size_t no_start_at = s.packets.size() * 188;
    s.add(tsb::pes_packets(0x100, join({{0x00, 0x00, 0x02}, c}), s.cc[0x100]));
    s.pes(0x100, 0xE0, d);
    cases.push_back({"PesHeaderSplitAcrossPackets", s.bytes(),
                     std::map<int, std::string>{{0x100, text(a) + text(b) + text(d)}},
                     "PID 0100: a PES header cut short at byte " + std::to_string(cut_at) +
                         ", passed over\nPID 0100: a PES packet without its start code at byte " +
                         std::to_string(no_start_at) + ", passed over\n",
                     0});
  }
  {
    // A stream without PES header fields (private stream 2) whose first packet holds only the
    // six bytes of its start, and a PES header that starts in the last three bytes of one.
    Built s;
    s.pat({{1, 0x1000}});
    s.pmt(0x1000, 1, 0, {{0x06, 0x102, ""}, {0x02, 0x100, ""}});
    const std::size_t first = s.packets.size();
    s.add(tsb::pes_packets(0x102, raw_packet(0xBF, a), s.cc[0x102],
                           tsb::AdaptationField{.stuffing = 176}));
    EXPECT_EQ(payload_of(s.packets[first]).size(), 6u);
    const std::size_t second = s.packets.size();
    s.add(tsb::pes_packets(0x100, pes_packet(0xE0, b, {.pts = 1}), s.cc[0x100],
                           tsb::AdaptationField{.stuffing = 179}));
    EXPECT_EQ(payload_of(s.packets[second]).size(), 3u);
    cases.push_back({"PesStartsInTheFewLastBytes", s.bytes(),
                     std::map<int, std::string>{{0x102, text(a)}, {0x100, text(b)}}, "", 0});
  }
  {
    // PES_packet_length: a bounded PES takes that many bytes and passes over what follows it
    // in its last packet; one that says less than its header is an empty packet; 0 runs to the
    // next unit start, across a lost packet.
    Built s;
    s.pat({{1, 0x1000}});
    s.pmt(0x1000, 1, 0, {{0x03, 0x101, ""}, {0x06, 0x102, ""}});
    s.pes(0x101, 0xC0, a, {.pts = 1, .packet_length = 3 + 5 + 200});
    s.pes(0x101, 0xC0, b, {.pts = 1, .packet_length = 4});
    const Bytes e = counting_bytes(600, 5);
    const std::size_t first_e = s.packets.size();
    s.pes(0x101, 0xC0, e, {.packet_length = 0});  // 175, 184, 184 and 57 bytes
    // No PES header on 0xbf: the payload starts after PES_packet_length.
    s.add(tsb::pes_packets(0x102, raw_packet(0xBF, d), s.cc[0x102]));
    s.pes(0x102, 0xBD, b, {.header_stuffing = 3, .packet_length = 0});
    s.packets.erase(s.packets.begin() + static_cast<std::ptrdiff_t>(first_e + 1));
    cases.push_back(
        {"PesPacketLengths", s.bytes(),
         std::map<int, std::string>{
             {0x101, text(a).substr(0, 200) + text(e).substr(0, 175) + text(e).substr(175 + 184)},
             {0x102, text(d) + text(b)}},
         lost(0x101, 1, (first_e + 1) * 188), 0});
  }
  {
    // Scrambled packets on the PAT and an unlisted PID warn too, once each; the PAT's next
    // copy is read.
    Built s;
    s.pat({{1, 0x1000}});
    s.packets.back()[3] |= 0x40;
    s.pes(0x300, 0xE0, d);
    s.packets.back()[3] |= 0x40;
    s.pat({{1, 0x1000}});
    s.pmt(0x1000, 1, 0, {{0x02, 0x100, ""}});
    s.pes(0x100, 0xE0, d);
    cases.push_back({"ScrambledTablesAndUnlistedPids", s.bytes(),
                     std::map<int, std::string>{{0x100, text(d)}},
                     "PID 0000 is scrambled: its payload is not written\n"
                     "PID 0300 is scrambled: its payload is not written\n",
                     0});
  }
  {
    // PIDs 0x0001-0x001f carry no stream, nor does the null PID, even when a PMT names them:
    // the first video and audio are 0x100 and 0x101.
    Built s;
    s.pat({{1, 0x1000}});
    s.pmt(0x1000, 1, 0, {{0x02, 0x12, ""}, {0x03, 0x1F, ""}, {0x02, 0x1FFF, ""}, {0x02, 0x100, ""},
                         {0x03, 0x101, ""}});
    s.pes(0x12, 0xE0, a);
    s.pes(0x1F, 0xC0, a);
    s.pes(0x100, 0xE0, b);
    s.pes(0x101, 0xC0, c);
    cases.push_back({"PmtNamesPidsThatCarryNoStream", s.bytes(),
                     std::map<int, std::string>{{0x100, text(b)}, {0x101, text(c)}}, "", 0});
  }
  {
    // Null packets, and the PIDs of DVB's tables, are passed over whatever their counters.
    Built s;
    s.pat({{1, 0x1000}});
    s.pmt(0x1000, 1, 0, {{0x02, 0x100, ""}});
    s.add({tsb::null_packet(3), tsb::null_packet(3), tsb::null_packet(9)});
    s.pes(0x11, 0xE0, a);
    s.pes(0x100, 0xE0, b);
    cases.push_back({"NullPacketsAndTablePids", s.bytes(),
                     std::map<int, std::string>{{0x100, text(b)}}, "", 0});
  }
  {
    // A section over two packets: a jump in its second packet drops it, and the streams wait
    // for the next copy.
    std::vector<tsb::Stream> many;
    for (int n = 0; n < 30; ++n) many.push_back({0x03, 0x200 + n, "abc"});
    Built s;
    s.pat({{1, 0x1000}});
    s.pmt(0x1000, 1, 0, many);
    EXPECT_EQ(s.packets.size(), 3u);
    tsb::set_cc(s.packets[2], 5);
    s.pes(0x205, 0xC0, a);
    s.cc[0x1000] = 6;
    s.pmt(0x1000, 1, 0, many);
    s.pes(0x206, 0xC0, b);
    cases.push_back({"PmtOverTwoPackets", s.bytes(), std::map<int, std::string>{{0x206, text(b)}},
                     lost(0x1000, 4, 2 * 188), 0});
  }
  return cases;
}

void run_table(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const literal_ts::Result model = expect_same(c.stream, c.name);
    EXPECT_TRUE(model.transport);
    EXPECT_EQ(model.err, c.err);
    EXPECT_EQ(model.status, c.status);
    if (c.bytes) {
      EXPECT_TRUE(model.bytes == *c.bytes) << "the plain reading against what was built";
    }
  }
}

TEST(TsDamage, SmallTs) {
  // The plain reading of small.ts itself: three streams, with their languages.
  const literal_ts::Result whole = literal_ts::split(tsb::join(small_ts()));
  ASSERT_EQ(whole.bytes.size(), 3u);
  EXPECT_EQ(whole.language.at(0x101), "eng");
  EXPECT_EQ(whole.language.at(0x102), "deu");
  EXPECT_EQ(whole.bytes.at(0x100).substr(0, 4), std::string("\x00\x00\x01\xB3", 4));
  EXPECT_EQ(whole.bytes.at(0x102).substr(0, 2), "\x0B\x77");
  EXPECT_EQ(whole.video_pid, 0x100);
  EXPECT_EQ(whole.audio_pid, 0x101);
  run_table(small_cases());
}

TEST(TsDamage, BuiltStreams) { run_table(built_cases()); }

// However the reads of the input come (a pipe may give a byte at a time), the same files
// with the same names and the same listing: what the recognisers see of a stream's first
// payload is the rest of its packet, never just what happened to be read.
TEST(TsDamage, ReadsOfAnySizeGiveTheSameResult) {
  // Null packets first, so that the streams start past what recognition reads ahead: then
  // small.ts, and a program whose stream types say less than the bytes (type 01, MPEG-1 video,
  // carrying MPEG-2; type 03 carrying layer III): their first bytes name the files.
  Packets packets(30, tsb::null_packet());
  packets.insert(packets.end(), small_ts().begin(), small_ts().end());
  Packets other(30, tsb::null_packet());
  int c0 = 0, c1 = 0, cv = 0, ca = 0;
  for (Bytes& b : tsb::section_packets(0, tsb::pat(1, 0, {{1, 0x1000}}), c0)) other.push_back(b);
  for (Bytes& b : tsb::section_packets(
           0x1000, tsb::pmt(1, 0, 0x100, {{0x01, 0x100, ""}, {0x03, 0x101, ""}}), c1)) {
    other.push_back(b);
  }
  const Bytes video = load("es/pal.m2v"), audio = load("es/mono22k.mp3");
  for (Bytes& b : tsb::pes_packets(
           0x100, pes_packet(0xE0, video, {.pts = 9}), cv)) {
    other.push_back(b);
  }
  for (Bytes& b : tsb::pes_packets(
           0x101, pes_packet(0xC0, audio, {.pts = 3}), ca)) {
    other.push_back(b);
  }
  LongOptions o;
  o.all_prefix = "t";
  o.list = LongOptions::List::kJson;
  // And small.ts after 65,000 bytes of zeros: its first sync byte is inside the 64 KiB that
  // recognition searches, however short the reads.
  Bytes late(65000, 0x00);
  for (const Bytes& p : small_ts()) late.insert(late.end(), p.begin(), p.end());
  for (const int which : {0, 1, 2}) {
    const bool built = which == 1;
    const Bytes stream = which == 2 ? late : tsb::join(built ? other : packets);
    const MemoryRun whole = split_memory(stream, kQuiet, o);
    ASSERT_EQ(whole.status, 0);
    ASSERT_NE(whole.out.find("\"width\": "), std::string::npos) << whole.out;
    if (built) {
      ASSERT_TRUE(whole.files.count("t-0100.m2v") && whole.files.count("t-0101.mp3")) << whole.out;
    }
    expect_same_in_pieces(stream, kQuiet, o, whole, {1, 2, 7, 100, 187, 188, 189, 1000, 4095});
  }
}

// Cut at every byte offset of the first 12 packets, and at every packet boundary: every file
// is a prefix of the whole one, the status says whether the cut fell inside a packet.
TEST(TsDamage, SmallTsTruncated) {
  const Bytes whole = tsb::join(small_ts());
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 12 * 188; ++n) lengths.push_back(n);
  for (std::size_t n = 13 * 188; n <= whole.size(); n += 188) lengths.push_back(n);
  for (const std::size_t length : lengths) {
    const std::string what = "first " + std::to_string(length) + " bytes";
    const literal_ts::Result r =
        expect_same(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)), what);
    if (HasFailure()) return;
    // Five sync bytes make a transport stream; a whole input too short for five, two at
    // least at every packet start (the second one is there from 189 bytes on).
    EXPECT_EQ(r.transport, length > 188) << what;
    EXPECT_EQ(r.short_input, length > 188 && length <= 4 * 188) << what;
    if (!r.transport) continue;
    if (length % 188 == 0) {
      // At a packet boundary: only the PES packets the end cuts short are said.
      std::istringstream lines(r.err);
      for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(line.starts_with("Input ends inside a PES packet of PID ")) << what << ": " << line;
      }
    } else {
      EXPECT_EQ(r.err, cut(length / 188 * 188, length % 188)) << what;
    }
    EXPECT_EQ(r.status, length % 188 == 0 ? 0 : 1) << what;
    for (const auto& [pid, bytes] : r.bytes) {
      EXPECT_EQ(small_bytes().at(pid).compare(0, bytes.size(), bytes), 0) << what << " " << pid;
    }
  }
}

// What the cut packet holds is written before the report: a cut inside a video packet's
// payload leaves its first bytes in the file.
TEST(TsDamage, CutPacketWritesWhatIsThere) {
  const Packets& s = small_ts();
  const Bytes whole = tsb::join(s);
  const std::size_t length = 5 * 188 + 4 + 50;  // 50 payload bytes of packet 5
  const literal_ts::Result r =
      expect_same(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)), "cut");
  std::string video;
  for (std::size_t n = 3; n < 5; ++n) video += payload_of(s[n]);
  const std::string pes_header = video.substr(0, 9 + static_cast<std::uint8_t>(video[8]));
  video = video.substr(pes_header.size()) + payload_of(s[5]).substr(0, 50);
  EXPECT_TRUE(r.bytes.at(0x100) == video);
  EXPECT_EQ(r.err, cut(5 * 188, 54));
  EXPECT_EQ(r.status, 1);
}

// ---- where the tool and the decided rules part ------------------------------------------------
// Enabled, these fail: each is a case where the reader does otherwise than the rules its plain
// model follows, kept until one or the other is changed.

TEST(TsDamage, HeaderShorterThanItsTimeStampAndParityCutShort) {
  std::vector<Case> cases;
  const Bytes a = counting_bytes(300, 1);
  {
    // PES_header_data_length 0 with a PTS flagged: the PTS is read whole, as in a program
    // stream, and the payload follows it; PES_packet_length still counts the PTS bytes, so
    // the PES takes five bytes of what follows.
    Built s;
    s.pat({{1, 0x1000}});
    s.pmt(0x1000, 1, 0, {{0x02, 0x100, ""}});
    s.pes(0x100, 0xE0, a, {.pts = 1, .header_data_length = 0});
    s.add({tsb::null_packet(), tsb::null_packet()});
    // Nothing follows on the PID, so the payload is what was built, and the PES packet is
    // five bytes short of what its length says.
    cases.push_back({"HeaderDataLengthShorterThanItsPts", s.bytes(),
                     std::map<int, std::string>{{0x100, text(a)}},
                     "Input ends inside a PES packet of PID 0100: 300 of its 305 payload bytes are "
                     "there\n",
                     0});
  }
  {
    // A 204-byte layout that ends without the last packet's parity ends inside that packet.
    Bytes b = tsb::with_parity(small_ts());
    b.resize(b.size() - 16);
    cases.push_back({"Layout204WithoutItsLastParity", b, small_bytes(), cut(55 * 204, 188, 204), 1});
  }
  run_table(cases);
}

// ---- random streams, randomly damaged -----------------------------------------------------------

std::uint32_t test_seed() {
  if (const char* text = std::getenv("KAVOTRIN_SEED")) {
    return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10));
  }
  return std::random_device{}();
}

// A random transport stream: a PAT and PMTs of one or two programs (now and then a new
// version, or late), PES packets of assorted streams, lengths and adaptation fields, null
// packets; then random damage to whole packets and their header bytes, and a random cut.
Bytes random_ts(std::mt19937& rng) {
  auto chance = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(rng) < percent; };
  auto below = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  auto random_bytes = [&](int n) {
    Bytes b(static_cast<std::size_t>(n));
    for (auto& byte : b) byte = static_cast<std::uint8_t>(chance(5) ? 0x47 : rng());
    return b;
  };
  const int types[] = {0x02, 0x03, 0x81, 0x06, 0x1B, 0x0F};
  const int stream_ids[] = {0xE0, 0xC0, 0xBD, 0xBD, 0xE0, 0xC0, 0xBF, 0xBE};
  const char* languages[] = {"", "eng", "Deu", "e1g", "ab"};
  std::vector<int> pids = {0x100, 0x101, 0x102, 0x1AB, 0x20};
  Built s;
  std::vector<std::vector<tsb::Stream>> program_streams(2);
  std::vector<int> version(2, 0);
  const int programs = 1 + below(2);
  auto pmt = [&](int n) {
    s.pmt(0x1000 + n, n + 1, version[static_cast<std::size_t>(n)], program_streams[static_cast<std::size_t>(n)]);
  };
  auto reassign = [&](int n) {
    auto& streams = program_streams[static_cast<std::size_t>(n)];
    streams.clear();
    for (int k = below(4); k >= 0; --k) {
      streams.push_back({types[below(6)], pids[static_cast<std::size_t>(below(5))], languages[below(5)]});
    }
  };
  for (int n = 0; n < programs; ++n) reassign(n);
  const int pieces = 5 + below(30);
  const bool late = chance(20);
  for (int i = 0; i < pieces; ++i) {
    if (i == (late ? pieces / 2 : 0) || chance(8)) {
      std::vector<tsb::Program> table;
      for (int n = 0; n < programs; ++n) table.push_back({n + 1, 0x1000 + n});
      s.pat(table);
      for (int n = 0; n < programs; ++n) pmt(n);
    }
    if (chance(6)) {
      const int n = below(programs);
      version[static_cast<std::size_t>(n)] = (version[static_cast<std::size_t>(n)] + 1) & 31;
      reassign(n);
      pmt(n);
    }
    if (chance(10)) s.add({tsb::null_packet(below(16))});
    const int pid = pids[static_cast<std::size_t>(below(5))];
    PesHeader h;
    if (chance(70)) h.pts = rng();
    if (h.pts && chance(30)) h.dts = rng();
    h.header_stuffing = chance(20) ? below(20) : 0;
    const Bytes payload = random_bytes(chance(30) ? below(20) : below(700));
    const int id = stream_ids[below(8)];
    Bytes pes = id == 0xBF || id == 0xBE ? raw_packet(id, payload) : pes_packet(id, payload, h);
    if (chance(30)) pes[4] = pes[5] = 0;  // unbounded
    if (chance(10)) pes[5] = static_cast<std::uint8_t>(rng());  // a wrong length
    std::optional<tsb::AdaptationField> af;
    if (chance(40)) {
      af = tsb::AdaptationField{.discontinuity = chance(5), .random_access = chance(50),
                                .stuffing = chance(20) ? below(170) : 0};
      if (chance(50)) af->pcr_base = rng();
    }
    s.add(tsb::pes_packets(pid, pes, s.cc[pid], af));
  }
  // Damage to whole packets.
  Packets& p = s.packets;
  for (int n = below(6); n > 0 && !p.empty(); --n) {
    const std::size_t at = static_cast<std::size_t>(below(static_cast<int>(p.size())));
    switch (below(8)) {
      case 0: p.erase(p.begin() + static_cast<std::ptrdiff_t>(at)); break;
      case 1: p.insert(p.begin() + static_cast<std::ptrdiff_t>(at), p[at]); break;
      case 2: tsb::set_cc(p[at], below(16)); break;
      case 3: p[at][1] |= 0x80; break;                                          // error indicator
      case 4: p[at][3] |= static_cast<std::uint8_t>((1 + below(3)) << 6); break;  // scrambled
      case 5: if (p[at][3] & 0x20) p[at][4] = static_cast<std::uint8_t>(184 + below(72)); break;
      case 6: p[at][1 + below(3)] ^= static_cast<std::uint8_t>(1 << below(8)); break;
      default: {
        // A bit of the adaptation field, a PES header or the payload.
        Bytes& b = p[at];
        b[4 + static_cast<std::size_t>(below(184))] ^= static_cast<std::uint8_t>(1 << below(8));
        break;
      }
    }
  }
  Bytes out;
  const int layout = below(10);
  if (layout == 0) {
    out = tsb::with_time_codes(p);
  } else if (layout == 1) {
    out = tsb::with_parity(p);
  } else {
    out = tsb::join(p);
  }
  if (chance(10)) out.insert(out.begin(), static_cast<std::size_t>(below(300)), 0x00);
  // Garbage somewhere, and a cut.
  for (int n = chance(20) ? 1 + below(3) : 0; n > 0 && !out.empty(); --n) {
    const Bytes junk = random_bytes(1 + below(300));
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(rng() % out.size()), junk.begin(), junk.end());
  }
  if (chance(30) && !out.empty()) out.resize(rng() % out.size());
  return out;
}

TEST(TsDamage, RandomDamagedStreams) {
  const std::uint32_t seed = test_seed();
  std::cout << "KAVOTRIN_SEED=" << seed << '\n';
  RecordProperty("seed", std::to_string(seed));
  std::mt19937 rng(seed);
  for (int round = 0; round < 400; ++round) {
    Bytes stream = random_ts(rng);
    expect_same(stream, "round " + std::to_string(round) + " seed " + std::to_string(seed));
    if (HasFailure()) return;
  }
}

}  // namespace

namespace {

// Two programs, each on its own clock, and a third with audio alone: PIDs 0100/0101 (program
// 1), 0102/0103 (program 2), 0104 (program 3).
Bytes three_programs() {
  Built s;
  s.pat({{1, 0x1000}, {2, 0x1001}, {3, 0x1002}});
  s.pmt(0x1000, 1, 0, {{0x02, 0x100, ""}, {0x03, 0x101, ""}});
  s.pmt(0x1001, 2, 0, {{0x02, 0x102, ""}, {0x03, 0x103, "fra"}});
  s.pmt(0x1002, 3, 0, {{0x03, 0x104, ""}});
  s.pes(0x101, 0xC0, counting_bytes(20, 1), {.pts = 90000 + 9000});
  s.pes(0x100, 0xE0, counting_bytes(30, 2), {.pts = 90000});
  s.pes(0x103, 0xC0, counting_bytes(20, 3), {.pts = 900000 + 26100});
  s.pes(0x102, 0xE0, counting_bytes(30, 4), {.pts = 900000});
  s.pes(0x104, 0xC0, counting_bytes(10, 5), {.pts = 5000000});
  return s.bytes();
}

// Each stream's start is measured from its own program's first video (or first stream).
TEST(TsListing, StartIsMeasuredWithinTheProgram) {
  LongOptions o;
  o.list = LongOptions::List::kJson;
  const MemoryRun run = split_memory(three_programs(), kQuiet, o);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::pair<const char*, int> starts[] = {
      {"0101", 100}, {"0100", 0}, {"0103", 290}, {"0102", 0}, {"0104", 0}};
  for (const auto& [id, ms] : starts) {
    const std::size_t at = run.out.find(std::string("{\"id\": \"") + id + "\"");
    ASSERT_NE(at, std::string::npos) << id;
    const std::string line = run.out.substr(at, run.out.find('\n', at) - at);
    EXPECT_NE(line.find("\"start_ms\": " + std::to_string(ms) + ","), std::string::npos)
        << line;
  }
}

// --streams and --program choose the files of --all; --program the defaults of the
// three-name call. What is asked for and not there is said, with status 1, after the rest.
TEST(TsChoice, StreamsAndPrograms) {
  struct Case {
    const char* name;
    std::vector<std::string> streams;
    int program;  // 0: none
    std::vector<std::string> files;
    std::string err;
  };
  const std::string holds =
      "0101 audio mp2, 0100 video mpeg2video, 0103 audio mp2, 0102 video mpeg2video, "
      "0104 audio mp2";
  const Case cases[] = {
      {"Streams", {"100", "0x0103"}, 0, {"t-0100.m2v", "t-0103-fra.mp2"}, ""},
      {"Program", {}, 2, {"t-0102.m2v", "t-0103-fra.mp2"}, ""},
      {"StreamsOfTheProgram", {"102", "104"}, 3, {"t-0104.mp2"},
       "Stream 0102 is not in program 3 (it is in program 2)\n"},
      {"MissingStream", {"101", "256"}, 0, {"t-0101.mp2"},
       "Stream 0256 is not in the input (it holds " + holds + ")\n"},
      {"MissingProgram", {}, 9, {}, "Program 9 is not in the input (it holds programs 1, 2, 3)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LongOptions o;
    o.all_prefix = "t";
    o.streams = c.streams;
    if (c.program != 0) o.program = c.program;
    const MemoryRun run = split_memory(three_programs(), kQuiet, o);
    std::vector<std::string> names;
    for (const auto& [name, content] : run.files) names.push_back(name);
    EXPECT_EQ(names, c.files);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, c.err.empty() ? 0 : 1);
  }
  // The three-name call: the program's first video and audio, or a line for each missing.
  struct Three {
    int program;
    std::string video, audio, err;
  };
  const Three threes[] = {
      {2, text(counting_bytes(30, 4)), text(counting_bytes(20, 3)), ""},
      {3, "", text(counting_bytes(10, 5)),
       "Program 3 has no video stream (the input holds " + holds + "): (video) is empty\n"},
      {4, "", "", "Program 4 is not in the input (it holds programs 1, 2, 3): (video) and (audio) are empty\n"},
  };
  for (const Three& t : threes) {
    SCOPED_TRACE(t.program);
    LongOptions o;
    o.program = t.program;
    const MemoryRun run = split_memory(three_programs(), kQuiet, o);
    EXPECT_EQ(run.video, t.video);
    EXPECT_EQ(run.audio, t.audio);
    EXPECT_EQ(run.err, t.err);
    EXPECT_EQ(run.status, t.err.empty() ? 0 : 1);
  }
}

// Which stream an ID names depends on the input: c0 is a PID in a transport stream, and
// the refusals of a program stream's IDs do not apply there.
TEST(TsChoice, IdsAreReadForTheInput) {
  struct Case {
    const char* video;
    const char* audio;
    bool transport;
    std::string err;  // the first line
  };
  const Case cases[] = {
      {"c0", "", true, "Stream 00c0 is not in the input"},
      {"100", "e0", true, "Stream 00e0 is not in the input"},
      {"bd", "80", true, "Stream 00bd is not in the input"},
      {"100", "0x100", true, "Options --video and --audio name the same stream, 0100\n"},
      {"c0", "", false, "Options --video and --audio name the same stream, c0\n"},
      {"bd", "80", false,
       "Options --video and --audio overlap: bd is all of private stream 1, 80 one of its "
       "substreams\n"},
      {"100", "", false, "Option --video: 100 is not a stream ID of a program stream (00 to ff)\n"},
  };
  const Bytes program_stream = join({pack_header_mpeg2(0, 1000), pes_packet(0xE0, {1}), end_code()});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.video) + " " + c.audio + (c.transport ? " ts" : " ps"));
    LongOptions o;
    o.video = parse_stream_key(c.video);
    o.video_text = c.video;
    if (*c.audio != '\0') {
      o.audio = parse_stream_key(c.audio);
      o.audio_text = c.audio;
    }
    const MemoryRun run = split_memory(c.transport ? three_programs() : program_stream, kQuiet, o);
    EXPECT_EQ(run.err.substr(0, c.err.size()), c.err) << run.err;
    EXPECT_EQ(run.status, 1);
  }
}

}  // namespace

namespace {

// A PID scrambled from its first packet to the end (VLC's CSA scrambling): listed with its
// count, said, and no file made for it; the three-name call says its audio is empty.
TEST(TsListing, ScrambledFromTheFirstPacket) {
  Built s;
  s.pat({{1, 0x1000}});
  s.pmt(0x1000, 1, 0, {{0x02, 0x100, ""}, {0x03, 0x101, ""}});
  s.pes(0x100, 0xE0, counting_bytes(30, 1));
  Packets audio = tsb::pes_packets(0x101, pes_packet(0xC0, counting_bytes(400, 2)), s.cc[0x101]);
  for (Bytes& p : audio) p[3] |= 0x80;  // transport_scrambling_control 10
  s.add(audio);
  LongOptions o;
  o.all_prefix = "t";
  o.list = LongOptions::List::kJson;
  const MemoryRun run = split_memory(s.bytes(), kQuiet, o);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err,
            "PID 0101 is scrambled: its payload is not written\n"
            "PID 0101: all 3 of its packets are scrambled: nothing of it could be written\n");
  EXPECT_EQ(run.files.size(), 1u);
  const std::size_t at = run.out.find("{\"id\": \"0101\"");
  ASSERT_NE(at, std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"scrambled\": 3", at), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"packets\": 0", at), std::string::npos) << run.out;
  const MemoryRun three = split_memory(s.bytes(), kQuiet);
  EXPECT_EQ(three.status, 1);
  EXPECT_TRUE(three.err.ends_with("Stream 0101 has no readable packet: (audio) is empty\n"))
      << three.err;
}

}  // namespace

namespace {

// The listing's counts, and what a stream's first payloads tell of it: each case with the
// parts of the JSON listing it is about, and the files --all writes.
TEST(TsListing, TableOfCounts) {
  struct Case {
    const char* name;
    Bytes stream;
    std::vector<std::string> json_has;
    std::vector<std::string> files;
  };
  const std::vector<std::string> small_files = {"t-0100.m2v", "t-0101-eng.mp2", "t-0102-deu.ac3"};
  std::vector<Case> cases;
  cases.push_back({"BytesBeforeTheFirstSync", join({Bytes(7, 0x00), tsb::join(small_ts())}),
                   {"\"skipped_bytes\": 7, \"truncated_packets\": 0, \"sync_losses\": 0, "},
                   small_files});
  {
    // 0x001f is one of the tables' PIDs, 0x0020 the first that could carry a stream.
    Built s;
    s.pat({{1, 0x1000}});
    s.pmt(0x1000, 1, 0, {{0x02, 0x100, ""}});
    s.pes(0x1F, 0xE0, counting_bytes(20, 1));
    s.pes(0x20, 0xE0, counting_bytes(20, 2));
    s.pes(0x100, 0xE0, counting_bytes(20, 3));
    cases.push_back({"PacketsOnPids001fAnd0020", s.bytes(),
                     {"\"unlisted_packets\": 1, \"streams\": ["}, {"t-0100.m2v"}});
  }
  cases.push_back({"LostPacket", tsb::join(small_with([](Packets& p) { p.erase(p.begin() + 5); })),
                   {"{\"id\": \"0100\", \"pid\": 256, \"program\": 1, \"stream_type\": 2, "
                    "\"language\": null, \"lost\": 1, \"errors\": 0, "},
                   small_files});
  {
    Bytes cut = tsb::join(small_ts());
    cut.resize(cut.size() - 100);
    cases.push_back({"CutInsideAPacket", cut,
                     {"\"skipped_bytes\": 0, \"truncated_packets\": 1, \"sync_losses\": 0, "},
                     small_files});
  }
  cases.push_back({"NoStream", tsb::join(Packets(5, tsb::null_packet())),
                   {"{\"schema\": 1, \"input\": \"(memory)\", \"format\": \"mpeg2-ts\", "
                    "\"size\": 940, \"duration\": null, "
                    "\"packet_size\": 188, \"transport_packets\": 5, \"packets\": 0, "
                    "\"programs\": [], \"pcr\": [], \"skipped_bytes\": 0, \"truncated_packets\": 0, "
                    "\"sync_losses\": 0, \"crc_errors\": 0, \"table_errors\": 0, "
                    "\"unlisted_packets\": 0, \"streams\": []}\n"},
                   {}});
  {
    // AC-3's stream type over E-AC-3 frames, the first PES packet the tail of a frame: the
    // next one tells the codec and its facts.
    Built s;
    s.pat({{1, 0x1000}});
    s.pmt(0x1000, 1, 0, {{0x81, 0x102, ""}});
    s.pes(0x102, 0xBD, Bytes(60, 0x00));
    const Bytes eac3 = load("es/stereo48k.eac3");
    s.pes(0x102, 0xBD, eac3);
    cases.push_back({"Eac3AfterAPacketWithoutAFrame", s.bytes(),
                     {"\"codec\": \"eac3\", ", "\"sample_rate\": 48000, \"channels\": 2, "},
                     {"t-0102.ac3"}});
  }
  {
    // A recording cut after its sequence header: the first PES packet starts with a picture.
    // The stream type names MPEG-2 video, and the file is named for it.
    Built s;
    s.pat({{1, 0x1000}});
    s.pmt(0x1000, 1, 0, {{0x02, 0x100, ""}});
    s.pes(0x100, 0xE0, join({{0x00, 0x00, 0x01, 0x00, 0x00, 0x0F, 0xFF, 0xF8}, counting_bytes(40)}));
    s.pes(0x100, 0xE0, load("es/pal.m2v"));
    cases.push_back({"VideoCutBeforeItsSequenceHeader", s.bytes(), {"\"codec\": \"mpeg2video\""},
                     {"t-0100.m2v"}});
  }
  {
    // 204-byte packets behind 3280 zeros, the first four null packets with sync bytes in
    // their payload and parity 188 bytes apart: five of them end in the first 4096 bytes,
    // before the fifth sync byte of the 204-byte packets does. The real packets are found all
    // the same.
    Packets p(4, tsb::null_packet());
    p.insert(p.end(), small_ts().begin(), small_ts().end());
    Bytes b = tsb::with_parity(p);
    for (std::size_t k = 0; k < 4; ++k) b[k * 204 + 56 - 16 * k] = 0x47;
    b[3 * 204 + 196] = 0x47;
    b.insert(b.begin(), 3280, 0x00);
    cases.push_back({"204BytePacketsBehindZeros", b,
                     {"\"packet_size\": 204, ", "\"programs\": [{\"number\": 1, ",
                      "\"skipped_bytes\": 3280, \"truncated_packets\": 0, \"sync_losses\": 0, "},
                     small_files});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LongOptions o;
    o.all_prefix = "t";
    o.list = LongOptions::List::kJson;
    const MemoryRun run = split_memory(c.stream, kQuiet, o);
    for (const std::string& part : c.json_has) {
      EXPECT_NE(run.out.find(part), std::string::npos) << part << " is not in\n" << run.out;
    }
    std::vector<std::string> names;
    for (const auto& [name, content] : run.files) names.push_back(name);
    EXPECT_EQ(names, c.files);
  }
}

// The PCR fields at trace level 2: the base's 33 bits and the extension's 9.
TEST(TsTrace, PcrFields) {
  struct Case {
    std::uint64_t base;
    int extension;
    const char* line;
  };
  const Case cases[] = {
      {0, 0, "pcr: pid=0100 base=000000000 ext=0\n"},
      {0x12345, 300, "pcr: pid=0100 base=000012345 ext=300\n"},
      {0x1FFFFFFFF, 511, "pcr: pid=0100 base=1ffffffff ext=511\n"},
      {0x100000000, 256, "pcr: pid=0100 base=100000000 ext=256\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Built s;
    s.pat({{1, 0x1000}});
    s.pmt(0x1000, 1, 0, {{0x02, 0x100, ""}});
    s.add(tsb::pes_packets(0x100, pes_packet(0xE0, counting_bytes(20)), s.cc[0x100],
                           tsb::AdaptationField{.pcr_base = c.base, .pcr_extension = c.extension}));
    s.add(Packets(3, tsb::null_packet()));  // five sync bytes make a transport stream
    const MemoryRun run = split_memory(s.bytes(), RunSettings{2, true});
    EXPECT_NE(run.out.find(c.line), std::string::npos) << run.out << run.err;
  }
}

}  // namespace
