// The router fed events, without a demultiplexer: records made at a stream's first unit from
// its first bytes or its table entry, counts and time stamps, what reaches the consumer, and
// the damage counted where it belongs.
#include "route/router.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "support/stream_builder.h"

namespace {

// A lender that shows fixed bytes, as a reader would show the start of a payload.
class ShownBytes final : public Lender {
 public:
  explicit ShownBytes(Bytes bytes) : bytes_(std::move(bytes)) {}
  std::span<const std::uint8_t> ahead(std::size_t n) override {
    return std::span<const std::uint8_t>(bytes_).first(std::min(n, bytes_.size()));
  }

 private:
  Bytes bytes_;
};

// What a consumer was handed.
class Collected final : public events::Consumer {
 public:
  std::string calls;  // "B" unit begins, "E" unit ends
  std::string payload;
  void unit_begin(const events::Unit&) override { calls += 'B'; }
  void bytes(const std::uint8_t* data, std::size_t size, Lender*) override {
    payload.append(reinterpret_cast<const char*>(data), size);
  }
  void unit_end() override { calls += 'E'; }
  void close() override {}
  std::string flush_for_exit() override { return {}; }
};

struct Fixture {
  RunSettings settings{0, true};
  std::string out_text, err_text;
  Console out{&out_text}, err{&err_text};
  Collected consumer;
  std::vector<std::string> opened;
  route::Router router{settings, out, err,
                       [this](route::StreamRecord& s, std::span<const std::uint8_t> first, bool) {
                         opened.push_back(stream_key_name(s.key) + " " +
                                          std::to_string(first.size()));
                         s.sink = &consumer;
                       }};

  void unit(const StreamKey& key, const Bytes& payload, std::optional<std::uint64_t> pts = {},
            std::span<const std::uint8_t> lpcm = {}, std::uint64_t offset = 0,
            events::TimeBreak told = events::TimeBreak::kNone) {
    ShownBytes shown(payload);
    events::Unit u;
    u.key = key;
    u.pts = pts;
    u.offset = offset;
    u.time_break = told;
    u.size = static_cast<std::int64_t>(payload.size());
    u.in_view = payload.size();
    u.lpcm_header = lpcm;
    router.unit_begin(u, shown);
    router.payload(key, payload.data(), payload.size(), nullptr);
    router.unit_end(key);
  }
};

const Bytes kSequenceHeader = {0x00, 0x00, 0x01, 0xB3, 0x2D, 0x02, 0x40, 0x33,
                               0x24, 0x9F, 0x23, 0x80, 0x00, 0x00, 0x01, 0xB8};

TEST(Router, FirstUnitMakesTheRecordLaterOnesCountAndFollowTheWrap) {
  Fixture f;
  const std::uint64_t wrap = std::uint64_t{1} << 33;
  f.unit({0xE0, -1}, kSequenceHeader, wrap - 10);
  f.unit({0xE0, -1}, {1, 2, 3}, 5);
  ASSERT_EQ(f.router.streams().size(), 1u);
  const route::StreamRecord& s = *f.router.streams()[0];
  EXPECT_EQ(f.opened, std::vector<std::string>{"e0 16"});  // once, with its first bytes
  EXPECT_EQ(s.info.codec, es::Codec::mpeg1video);
  EXPECT_EQ(s.packets, 2u);
  EXPECT_EQ(s.bytes, 19u);
  EXPECT_EQ(*s.first_pts, wrap - 10);
  EXPECT_EQ(*s.last_pts, static_cast<std::int64_t>(wrap + 5));
  EXPECT_EQ(f.consumer.calls, "BEBE");
  EXPECT_EQ(f.consumer.payload.size(), 19u);
}

TEST(Router, LpcmUnitInAnotherFormatIsLeftOut) {
  Fixture f;
  const Bytes first_format = {0x00, 0x00, 0x80};   // 48 kHz, 1 channel, 16 bits
  const Bytes second_format = {0x00, 0x01, 0x80};  // 2 channels
  f.unit({0xBD, 0xA0}, Bytes(4, 1), std::nullopt, first_format);
  f.unit({0xBD, 0xA0}, Bytes(6, 2), std::nullopt, second_format);
  f.unit({0xBD, 0xA0}, Bytes(4, 3), std::nullopt, first_format);
  const route::StreamRecord& s = *f.router.streams()[0];
  EXPECT_EQ(s.packets, 3u);
  EXPECT_EQ(s.left_out, 1u);
  EXPECT_EQ(s.bytes, 8u);
  EXPECT_EQ(f.consumer.payload, std::string(4, '\1') + std::string(4, '\3'));
  EXPECT_EQ(f.consumer.calls, "BEBE");
  EXPECT_EQ(f.err_text,
            "Stream a0 changes its LPCM format in the packet at byte 0 (48000 Hz, 2 channels, "
            "16 bits, not 48000 Hz, 1 channels, 16 bits): packets in another format than the "
            "first are left out\n");
}

TEST(Router, TransportStreamRecordsComeFromTheTableAndTakeTheEarlierCounts) {
  Fixture f;
  events::TableEntry video;
  video.key = {0, -1, 0x100};
  video.info = es::StreamInfo::of(es::Codec::h264);
  video.program = 7;
  video.stream_type = 0x1B;
  f.router.table(video);
  f.router.damage({{0, -1, 0x100}, events::DamageKind::kLost, 3, 0});
  EXPECT_EQ(f.router.pid_record(0x100), nullptr);  // counted, not listed yet
  f.unit({0, -1, 0x100}, {0, 0, 0, 1, 0x09, 0xF0});
  const route::StreamRecord* s = f.router.pid_record(0x100);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->lost, 3u);
  EXPECT_EQ(s->program, 7);
  EXPECT_EQ(s->stream_type, 0x1B);
  EXPECT_EQ(s->info.codec, es::Codec::h264);
  EXPECT_EQ(s->bytes, 6u);

  // Scrambled from its first packet: listed at once, opened at its first readable unit.
  events::TableEntry audio = video;
  audio.key = {0, -1, 0x101};
  audio.info = {};
  audio.info.kind = es::Kind::audio;
  f.router.table(audio);
  f.router.damage({{0, -1, 0x101}, events::DamageKind::kScrambled, 1, 0});
  ASSERT_NE(f.router.pid_record(0x101), nullptr);
  EXPECT_FALSE(f.router.pid_record(0x101)->opened);
  EXPECT_EQ(f.router.pid_record(0x101)->scrambled, 1u);
  EXPECT_EQ(f.opened.size(), 1u);

  // A PID that carries a map now: a stream met there later is another record.
  f.router.pid_taken_by_table(0x100);
  f.router.table(video);
  f.unit({0, -1, 0x100}, {0, 0, 0, 1, 0x09, 0xF0});
  EXPECT_EQ(f.router.streams().size(), 3u);
  EXPECT_EQ(f.router.pid_record(0x100)->lost, 0u);
}

TEST(Router, MapsCodecUnlessTheBytesTellOneOfItsFamily) {
  Fixture f;
  events::TableEntry mapped;
  mapped.key = {0xE0, -1};
  mapped.info = es::StreamInfo::of(es::Codec::mpeg2video);
  mapped.language = "eng";
  f.router.table(mapped);
  mapped.key = {0xE1, -1};
  f.router.table(mapped);
  // A sequence header without extension: MPEG-1 video, which the bytes tell better.
  f.unit({0xE0, -1}, kSequenceHeader);
  // No sequence header in the first packet: the map's word.
  f.unit({0xE1, -1}, {1, 2, 3, 4});
  ASSERT_EQ(f.router.streams().size(), 2u);
  EXPECT_EQ(f.router.streams()[0]->info.codec, es::Codec::mpeg1video);
  EXPECT_EQ(f.router.streams()[1]->info.codec, es::Codec::mpeg2video);
  EXPECT_EQ(f.router.streams()[1]->language, "eng");
}

TEST(Router, DamageWithoutAStreamByteIsUnattributed) {
  Fixture f;
  f.router.damage({{0xBD, -1}, events::DamageKind::kNoSubstream, 1, 0});
  f.router.damage({{0xC0, -1}, events::DamageKind::kHeaderPastEnd, 1, 0});
  EXPECT_EQ(f.router.unattributed_damaged(), 1u);
  ASSERT_EQ(f.router.streams().size(), 1u);
  EXPECT_EQ(f.router.streams()[0]->damaged, 1u);
  EXPECT_EQ(f.router.streams()[0]->packets, 1u);
}

// Following time: an AC-3 stream of 8 frames of 1536 samples at 48 kHz (2880 ticks each),
// 4 stereo then 4 in 5.1, in units that start inside frames. Each unit's stamp is its first
// frame's; the stream lasts its 8 frames; the change is listed at the unit where the first 5.1
// frame begins.
TEST(Router, FollowingTimeCountsAudioFramesAndListsChangesAtTheirUnit) {
  std::ifstream file(KAVOTRIN_SOURCE_DIR "/tests/data/es/stereo_then_51.ac3", std::ios::binary);
  const Bytes ac3((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_EQ(ac3.size(), 4608u);  // frames of 384 bytes (stereo) from 0, of 768 (5.1) from 1536
  Fixture f;
  f.router.set_time_line(true);
  const StreamKey key{0xBD, 0x80};
  // Units of 1000, 1000, 2608 bytes: the first frames to begin in them are frames 0, 3 (at
  // 1152) and 5 (at 2304).
  f.unit(key, Bytes(ac3.begin(), ac3.begin() + 1000), 90000, {}, 100);
  f.unit(key, Bytes(ac3.begin() + 1000, ac3.begin() + 2000), 90000 + 3 * 2880, {}, 200);
  f.unit(key, Bytes(ac3.begin() + 2000, ac3.end()), 90000 + 5 * 2880, {}, 300);
  f.router.finish();
  const route::StreamRecord& s = *f.router.streams()[0];
  ASSERT_NE(s.timing, nullptr);
  EXPECT_TRUE(s.timing->line.jumps().empty());
  EXPECT_DOUBLE_EQ(s.timing->line.duration(), 8 * 2880.0);
  ASSERT_EQ(s.timing->changes.size(), 1u);
  EXPECT_EQ(s.timing->changes[0].offset, 200u);  // frame 4, the first 5.1 one, begins there
  EXPECT_EQ(s.timing->changes[0].facts.channels, 6);
  EXPECT_EQ(s.info.facts.channels, 2);

  // A stamp 2880 ticks late is no gap; the frames since the last stamp are expected.
  Fixture late;
  late.router.set_time_line(true);
  late.unit(key, Bytes(ac3.begin(), ac3.begin() + 1000), 90000, {}, 100);
  late.unit(key, Bytes(ac3.begin() + 1000, ac3.end()), 90000 + 4 * 2880, {}, 200);
  late.router.finish();
  EXPECT_TRUE(late.router.streams()[0]->timing->line.jumps().empty());
}

// Changes are listed at most once a unit, the same whichever way its payload comes in pieces,
// and not at all when the unit ends with the facts it began with.
TEST(Router, ChangesAreTheSameHoweverThePayloadComes) {
  std::ifstream file(KAVOTRIN_SOURCE_DIR "/tests/data/es/stereo_then_51.ac3", std::ios::binary);
  const Bytes ac3((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto frame = [&](int k) {  // 4 stereo frames of 384 bytes, then 4 in 5.1 of 768
    const std::size_t at = k < 4 ? 384u * k : 1536u + 768u * (k - 4);
    return Bytes(ac3.begin() + at, ac3.begin() + at + (k < 4 ? 384 : 768));
  };
  // Stereo, 5.1, stereo in the first unit; 5.1 from the second on.
  const Bytes first = join({frame(0), frame(4), frame(1), frame(2)});
  const Bytes second = join({frame(5), frame(6)});
  for (const std::size_t piece : {std::size_t{1}, std::size_t{100}, first.size()}) {
    SCOPED_TRACE(piece);
    Fixture f;
    f.router.set_time_line(true);
    const StreamKey key{0xBD, 0x80};
    for (const auto& [payload, offset] : {std::pair{first, 0}, std::pair{second, 5000}}) {
      ShownBytes shown(payload);
      events::Unit u;
      u.key = key;
      u.pts = 90000 + offset;
      u.offset = static_cast<std::uint64_t>(offset);
      u.in_view = payload.size();
      f.router.unit_begin(u, shown);
      for (std::size_t at = 0; at < payload.size(); at += piece) {
        f.router.payload(key, payload.data() + at, std::min(piece, payload.size() - at), nullptr);
      }
      f.router.unit_end(key);
    }
    const std::vector<route::FactsChange>& changes = f.router.streams()[0]->timing->changes;
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].offset, 5000u);
    EXPECT_EQ(changes[0].facts.channels, 6);
  }
}

// A video stream's picture changes where a unit with a time stamp begins with another
// sequence header; the same header again is no change.
TEST(Router, FollowingTimeListsAChangeOfPicture) {
  const auto fixture = [](const char* name) {
    std::ifstream file(std::string(KAVOTRIN_SOURCE_DIR "/tests/data/es/") + name,
                       std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  };
  const Bytes pal = fixture("pal.m2v"), wide = fixture("ntsc_wide.m2v");
  Fixture f;
  f.router.set_time_line(true);
  const StreamKey key{0xE0, -1};
  f.unit(key, pal, 90000, {}, 0);
  f.unit(key, pal, 93600, {}, 2048);
  f.unit(key, wide, 97200, {}, 4096);
  const route::StreamRecord& s = *f.router.streams()[0];
  EXPECT_EQ(s.info.facts.width, 352);
  ASSERT_EQ(s.timing->changes.size(), 1u);
  EXPECT_EQ(s.timing->changes[0].offset, 4096u);
  EXPECT_EQ(s.timing->changes[0].facts.width, 720);
  EXPECT_EQ(s.timing->changes[0].facts.height, 480);
}

// A stream that puts several pictures in one unit has its units without a stamp looked at:
// pictures there lengthen the stream. 25 fps MPEG-2 pictures, no DTS.
TEST(Router, PicturesInUnitsWithoutAStampCountWhereUnitsHoldSeveral) {
  const Bytes picture = {0x00, 0x00, 0x01, 0x00, 0x00, 0x0F, 0xFF, 0xF8, 0x11};
  std::ifstream file(KAVOTRIN_SOURCE_DIR "/tests/data/es/pal.m2v", std::ios::binary);
  Bytes header((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Its sequence header and extension, up to its first picture.
  const Bytes first = {0x00, 0x00, 0x01, 0x00};
  header.resize(static_cast<std::size_t>(
      std::search(header.begin(), header.end(), first.begin(), first.end()) - header.begin()));
  Fixture f;
  f.router.set_time_line(true);
  const StreamKey key{0xE0, -1};
  f.unit(key, join({header, picture, picture}), 90000, {}, 0);  // frames 0 and 1
  f.unit(key, join({picture, picture, picture}), std::nullopt, {}, 2048);  // 2, 3, 4
  f.router.finish();
  const route::StreamRecord& s = *f.router.streams()[0];
  EXPECT_DOUBLE_EQ(s.timing->line.duration(), 5 * 3600.0);
}

// A clock's discontinuity on a program's PCR PID is told to that program's other streams.
TEST(Router, AClockDiscontinuityReachesTheProgramsStreams) {
  Fixture f;
  f.router.set_time_line(true);
  ASSERT_TRUE(f.router.wants_clocks());
  events::TableEntry audio;
  audio.key = {0, -1, 0x101};
  audio.info = es::StreamInfo::of(es::Codec::mp2);
  audio.program = 1;
  audio.stream_type = 0x03;
  f.router.table(audio);
  f.unit({0, -1, 0x101}, {}, 90000, {}, 0);
  f.router.clock({0x100, 80000, 0, 188, events::TimeBreak::kNone, 1});
  f.router.clock({0x100, 5000000, 0, 376, events::TimeBreak::kDiscontinuity, 1});
  f.unit({0, -1, 0x101}, {}, 5010000, {}, 564);
  const route::StreamRecord& s = *f.router.pid_record(0x101);
  ASSERT_EQ(s.timing->line.jumps().size(), 1u);
  EXPECT_EQ(s.timing->line.jumps()[0].cause, route::JumpCause::kDiscontinuity);
  EXPECT_EQ(s.timing->line.jumps()[0].offset, 564u);
  const route::TimeLine& pcr = f.router.clocks().at(0x100);
  ASSERT_EQ(pcr.jumps().size(), 1u);
  EXPECT_EQ(pcr.jumps()[0].cause, route::JumpCause::kDiscontinuity);
}

}  // namespace
