/*
 * Checks that the header parsers and recognise read the right facts out of elementary-stream
 * bytes. Field structs whose defaults make a valid header go through bit-writing builders, so a
 * table row names just the fields it changes. Each table pairs such bytes with the wanted result,
 * and one loop per table hands them to the parser and compares field by field, skipping the
 * comparison where no header is wanted. The recognise table then adds stream and substream ids,
 * and the last tests run recognise over fixture files: whole, at each shorter length, and for
 * audio from late starting points.
 */
#include "es/es.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "es/lpcm.h"
#include "stream_builder.h"

namespace {

using es::AudioHeader;
using es::VideoHeader;

Bytes zeros(std::size_t n) { return Bytes(n, 0); }

// The parameter is a copy, so the caller's bytes stay whole. `keep` has to be below the current
// size: resize would otherwise append zeros and the result would not be a cut header.
Bytes cut(Bytes b, std::size_t keep) {
  b.resize(keep);
  return b;
}

// ---- MPEG video ----------------------------------------------------------------------

struct Sequence {
  // The defaults make an accepted header of 352x288 at 25 frames a second, so a row that wants a
  // refusal needs to spoil one field only.
  int width = 352;
  int height = 288;
  int aspect = 1;
  int frame_rate_code = 3;
  // All 18 bits set. Without an extension that adds high bits, the tables want this reported as a
  // bit rate of 0; other values count in units of 400 bit/s.
  std::uint32_t bit_rate = 0x3FFFF;
  bool intra_matrix = false;
  bool non_intra_matrix = false;
};

// 0x000001b3 | width(12) height(12) | aspect(4) frame_rate_code(4) | bit_rate(18) 1
// vbv_buffer_size(10) constrained(1) load_intra(1) [64 bytes] load_non_intra(1) [64 bytes]
Bytes sequence_header(const Sequence& s) {
  // Without matrices the fields add up to 96 bits, so the header is exactly 12 bytes; each loaded
  // matrix adds 64. The rows' offsets and cut lengths depend on these sizes: ZeroWidthSkipped
  // finds its second header at 12, and HeaderCutShort keeps 11.
  BitWriter w;
  w.put(0x000001B3, 32);
  w.put(static_cast<std::uint64_t>(s.width), 12);
  w.put(static_cast<std::uint64_t>(s.height), 12);
  w.put(static_cast<std::uint64_t>(s.aspect), 4);
  w.put(static_cast<std::uint64_t>(s.frame_rate_code), 4);
  w.put(s.bit_rate, 18);
  w.put(1, 1);
  w.put(112, 10);
  w.put(0, 1);
  // The flag is written in either case and the values only when loaded. The intra flag is bit 95
  // of the header, so the intra matrix starts one bit before a byte boundary and the non-intra
  // flag after it completes the byte. With the intra matrix absent, the non-intra one starts on a
  // boundary, which is why the table loads both and then the second alone.
  const auto matrix = [&w](bool loaded) {
    w.put(loaded ? 1 : 0, 1);
    // The value 16 leaves no zero byte in the matrix, even when shifted by one bit, so no start
    // code can appear inside it by accident.
    for (int i = 0; loaded && i < 64; ++i) w.put(16, 8);
  };
  matrix(s.intra_matrix);
  matrix(s.non_intra_matrix);
  return w.bytes();
}

// The defaults add nothing to the sequence header: zero high bits for size and bit rate, and a
// frame rate factor of (0 + 1) / (0 + 1). Only id 1 is expected to turn the stream into MPEG-2.
struct Extension {
  int id = 1;
  int width_ext = 0;
  int height_ext = 0;
  int bit_rate_ext = 0;
  int n = 0;
  int d = 0;
};

// 0x000001b5 | id(4) profile_and_level(8) progressive(1) chroma_format(2) |
// width_ext(2) height_ext(2) bit_rate_ext(12) 1 vbv_ext(8) | low_delay(1) n(2) d(5)
Bytes sequence_extension(const Extension& e) {
  // The fields make 80 bits, so the extension is 10 bytes and n and d lie in the last one.
  // ExtensionCutShortIsMpeg1 keeps 21 of 12 + 10 bytes and so loses just that byte, which is
  // enough for the extension not to count.
  BitWriter w;
  w.put(0x000001B5, 32);
  w.put(static_cast<std::uint64_t>(e.id), 4);
  w.put(0x48, 8);
  w.put(1, 1);
  w.put(1, 2);
  w.put(static_cast<std::uint64_t>(e.width_ext), 2);
  w.put(static_cast<std::uint64_t>(e.height_ext), 2);
  w.put(static_cast<std::uint64_t>(e.bit_rate_ext), 12);
  w.put(1, 1);
  w.put(0, 8);
  w.put(0, 1);
  w.put(static_cast<std::uint64_t>(e.n), 2);
  w.put(static_cast<std::uint64_t>(e.d), 5);
  return w.bytes();
}

// A start code that is neither a sequence header nor an extension. After a sequence header it
// shows that no extension follows, so the stream is MPEG-1; alone it gives the parser a start code
// with nothing to find.
const Bytes kGop = {0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x40};

// When `found` is false, `want` is left empty and not looked at. When it is true, a field that a
// row leaves out is still compared, against VideoHeader's default.
struct VideoCase {
  const char* name;
  Bytes bytes;
  bool found;
  VideoHeader want;  // when found
};

// Bit rates are the header's value times 400: 2875 gives 1150000 and 15000 gives 6000000. Frame
// rates come from the code, then the extension's factor: code 3 is 25/1, and n = 1 makes it 50/1;
// code 2 is 24/1, and d = 1 makes it 12/1. With code 4 and both set, 60000/2002 has to come back
// as 30000/1001.
std::vector<VideoCase> video_cases() {
  // Shared by the plain MPEG-2 row and HeaderInTheMiddle, whose wants differ only in offset. There
  // the six bytes in front hold a start code of another kind, so the search has to pass it and
  // report 6.
  const Bytes mpeg2_pal =
      join({sequence_header({.width = 720, .height = 576, .aspect = 2, .bit_rate = 15000}),
            sequence_extension({})});
  // The size extension supplies bits 12 and 13, so width_ext 1 over 0x100 gives 0x1100. The bit
  // rate extension goes above the 18 header bits: 3 over 0x3FFFF is 1048575 units, or 419430000
  // bit/s, and the all-ones low part no longer means a variable rate. Frame rate code 0 refuses
  // the header, whereas the reserved code 9 keeps it and leaves the rate unset. MatrixCutShort
  // keeps 60 of 76 bytes, so the announced matrix is not whole.
  return {
      {"Mpeg1FilmRate",
       join({sequence_header({.width = 352,
                              .height = 240,
                              .aspect = 12,
                              .frame_rate_code = 1,
                              .bit_rate = 2875}),
             kGop}),
       true,
       {.width = 352,
        .height = 240,
        .aspect_ratio_code = 12,
        .frame_rate_code = 1,
        .frame_rate_num = 24000,
        .frame_rate_den = 1001,
        .bit_rate = 1150000}},
      {"Mpeg1VariableBitRateIsZero",
       join({sequence_header({}), kGop}),
       true,
       {.width = 352,
        .height = 288,
        .aspect_ratio_code = 1,
        .frame_rate_code = 3,
        .frame_rate_num = 25,
        .frame_rate_den = 1}},
      {"Mpeg2WithExtension",
       mpeg2_pal,
       true,
       {.mpeg2 = true,
        .width = 720,
        .height = 576,
        .aspect_ratio_code = 2,
        .frame_rate_code = 3,
        .frame_rate_num = 25,
        .frame_rate_den = 1,
        .bit_rate = 6000000}},
      {"Mpeg2Ntsc",
       join({sequence_header({.width = 720, .height = 480, .aspect = 3, .frame_rate_code = 4}),
             sequence_extension({})}),
       true,
       {.mpeg2 = true,
        .width = 720,
        .height = 480,
        .aspect_ratio_code = 3,
        .frame_rate_code = 4,
        .frame_rate_num = 30000,
        .frame_rate_den = 1001}},
      // The extension scales the rate by (n + 1) / (d + 1), and the result is reduced.
      {"FrameRateExtensionDoubles",
       join({sequence_header({.frame_rate_code = 3}), sequence_extension({.n = 1})}),
       true,
       {.mpeg2 = true,
        .width = 352,
        .height = 288,
        .aspect_ratio_code = 1,
        .frame_rate_code = 3,
        .frame_rate_num = 50,
        .frame_rate_den = 1}},
      {"FrameRateExtensionHalves",
       join({sequence_header({.frame_rate_code = 2}), sequence_extension({.d = 1})}),
       true,
       {.mpeg2 = true,
        .width = 352,
        .height = 288,
        .aspect_ratio_code = 1,
        .frame_rate_code = 2,
        .frame_rate_num = 12,
        .frame_rate_den = 1}},
      {"FrameRateExtensionOnNtscReduces",
       join({sequence_header({.frame_rate_code = 4}), sequence_extension({.n = 1, .d = 1})}),
       true,
       {.mpeg2 = true,
        .width = 352,
        .height = 288,
        .aspect_ratio_code = 1,
        .frame_rate_code = 4,
        .frame_rate_num = 30000,
        .frame_rate_den = 1001}},
      {"SizeAndBitRateExtensionsGoOnTop",
       join({sequence_header({.width = 0x100, .height = 0x870, .bit_rate = 0x3FFFF}),
             sequence_extension({.width_ext = 1, .height_ext = 0, .bit_rate_ext = 3})}),
       true,
       {.mpeg2 = true,
        .width = 0x1100,
        .height = 0x870,
        .aspect_ratio_code = 1,
        .frame_rate_code = 3,
        .frame_rate_num = 25,
        .frame_rate_den = 1,
        .bit_rate = ((3ll << 18) | 0x3FFFF) * 400}},
      {"BothMatricesThenExtension",
       join({sequence_header({.intra_matrix = true, .non_intra_matrix = true}),
             sequence_extension({})}),
       true,
       {.mpeg2 = true,
        .width = 352,
        .height = 288,
        .aspect_ratio_code = 1,
        .frame_rate_code = 3,
        .frame_rate_num = 25,
        .frame_rate_den = 1}},
      {"NonIntraMatrixOnlyThenExtension",
       join({sequence_header({.non_intra_matrix = true}), sequence_extension({})}),
       true,
       {.mpeg2 = true,
        .width = 352,
        .height = 288,
        .aspect_ratio_code = 1,
        .frame_rate_code = 3,
        .frame_rate_num = 25,
        .frame_rate_den = 1}},
      {"ZeroBytesBeforeTheExtension",
       join({sequence_header({}), zeros(5), sequence_extension({})}),
       true,
       {.mpeg2 = true,
        .width = 352,
        .height = 288,
        .aspect_ratio_code = 1,
        .frame_rate_code = 3,
        .frame_rate_num = 25,
        .frame_rate_den = 1}},
      // A sequence display extension (id 2) does not make the stream MPEG-2.
      {"OtherExtensionIdIsMpeg1",
       join({sequence_header({}), sequence_extension({.id = 2})}),
       true,
       {.width = 352,
        .height = 288,
        .aspect_ratio_code = 1,
        .frame_rate_code = 3,
        .frame_rate_num = 25,
        .frame_rate_den = 1}},
      {"ExtensionCutShortIsMpeg1",
       cut(join({sequence_header({}), sequence_extension({})}), 21),
       true,
       {.width = 352,
        .height = 288,
        .aspect_ratio_code = 1,
        .frame_rate_code = 3,
        .frame_rate_num = 25,
        .frame_rate_den = 1}},
      {"ReservedFrameRateCodeKeepsTheRateUnknown",
       sequence_header({.frame_rate_code = 9}),
       true,
       {.width = 352, .height = 288, .aspect_ratio_code = 1, .frame_rate_code = 9}},
      {"HeaderInTheMiddle",
       join({{0x47, 0x00, 0x00, 0x01, 0x00, 0xFF}, mpeg2_pal}),
       true,
       {.offset = 6,
        .mpeg2 = true,
        .width = 720,
        .height = 576,
        .aspect_ratio_code = 2,
        .frame_rate_code = 3,
        .frame_rate_num = 25,
        .frame_rate_den = 1,
        .bit_rate = 6000000}},
      // Forbidden values make a header invalid; the search goes on to the next one.
      {"ZeroWidthSkipped",
       join({sequence_header({.width = 0}), sequence_header({})}),
       true,
       {.offset = 12,
        .width = 352,
        .height = 288,
        .aspect_ratio_code = 1,
        .frame_rate_code = 3,
        .frame_rate_num = 25,
        .frame_rate_den = 1}},
      {"ZeroHeightRejected", sequence_header({.height = 0}), false, {}},
      {"ZeroAspectRejected", sequence_header({.aspect = 0}), false, {}},
      {"ZeroFrameRateCodeRejected", sequence_header({.frame_rate_code = 0}), false, {}},
      {"HeaderCutShort", cut(sequence_header({}), 11), false, {}},
      {"MatrixCutShort", cut(sequence_header({.intra_matrix = true}), 60), false, {}},
      {"OtherStartCodesOnly", kGop, false, {}},
      {"Empty", {}, false, {}},
  };
}

TEST(MpegVideo, TableOfSequenceHeaders) {
  for (const VideoCase& c : video_cases()) {
    SCOPED_TRACE(c.name);
    const std::optional<VideoHeader> got = es::parse_mpeg_video(c.bytes);
    // A failed ASSERT leaves the whole test, so the rows after it do not run. The EXPECTs below
    // only record a failure and let the loop go on.
    ASSERT_EQ(got.has_value(), c.found);
    // Past the ASSERT, an empty result means the row wanted none, so there is no header to
    // compare.
    if (!got) continue;
    EXPECT_EQ(got->offset, c.want.offset);
    EXPECT_EQ(got->mpeg2, c.want.mpeg2);
    EXPECT_EQ(got->width, c.want.width);
    EXPECT_EQ(got->height, c.want.height);
    EXPECT_EQ(got->aspect_ratio_code, c.want.aspect_ratio_code);
    EXPECT_EQ(got->frame_rate_code, c.want.frame_rate_code);
    EXPECT_EQ(got->frame_rate_num, c.want.frame_rate_num);
    EXPECT_EQ(got->frame_rate_den, c.want.frame_rate_den);
    EXPECT_EQ(got->bit_rate, c.want.bit_rate);
  }
}

TEST(MpegVideo, AspectRatioNames) {
  // Only codes 1 to 4 have names. The forbidden 0 and the codes on the far side, 5 and 15, have to
  // give an empty string.
  const std::pair<int, std::string> cases[] = {{0, ""},       {1, "1:1"}, {2, "4:3"}, {3, "16:9"},
                                               {4, "2.21:1"}, {5, ""},    {15, ""}};
  for (const auto& [code, name] : cases) EXPECT_EQ(es::mpeg2_aspect_ratio(code), name) << code;
}

// ---- MPEG audio ----------------------------------------------------------------------

struct MpaFields {
  // The defaults describe the table's basic frame, MPEG-1 layer II. Version and layer both change
  // what the two index fields below mean: bitrate index 10 is 192 kbit/s here and 320 kbit/s in
  // layer I.
  int version = 0b11;  // 00 MPEG-2.5, 10 MPEG-2, 11 MPEG-1
  int layer = 0b10;    // 01 III, 10 II, 11 I
  // Index 0 is free format, which gives no frame size to step by, and 15 is forbidden. The table
  // wants both refused.
  int bitrate_index = 10;
  // Read together with the version: index 0 is 44100 Hz in MPEG-1 and 22050 Hz in MPEG-2. Index 3
  // is reserved.
  int frequency = 1;
  int padding = 0;
  // Only mode 3 is one channel; 0, 1 and 2 are expected to count as two.
  int mode = 0;
};

// sync(11) version(2) layer(2) protection_absent(1) | bitrate_index(4) frequency(2)
// padding(1) private(1) | mode(2) mode_ext(2) copyright(1) original(1) emphasis(2)
Bytes mpa_header(const MpaFields& f) {
  // The fields fill exactly 32 bits, so the header is 4 bytes, and HeaderCutShort takes one of
  // them away. The protection bit is 1, meaning that no checksum follows.
  BitWriter w;
  w.put(0x7FF, 11);
  w.put(static_cast<std::uint64_t>(f.version), 2);
  w.put(static_cast<std::uint64_t>(f.layer), 2);
  w.put(1, 1);
  w.put(static_cast<std::uint64_t>(f.bitrate_index), 4);
  w.put(static_cast<std::uint64_t>(f.frequency), 2);
  w.put(static_cast<std::uint64_t>(f.padding), 1);
  w.put(0, 1);
  w.put(static_cast<std::uint64_t>(f.mode), 2);
  w.put(0, 6);
  return w.bytes();
}

// A header followed by zero bytes up to `frame_size`.
Bytes frame(Bytes header, std::size_t frame_size) {
  // Padding to the full size puts a header joined after this one exactly where the parser looks
  // for the next frame. A `frame_size` smaller than the header would cut it instead.
  header.resize(frame_size, 0);
  return header;
}

struct AudioCase {
  const char* name;
  Bytes bytes;
  bool found;
  AudioHeader want;  // when found
};

// One comparison serves the MPEG audio, AC-3 and DTS tables. It compares fields that a format does
// not have as well, so those have to stay at AudioHeader's defaults.
void expect_audio(const AudioCase& c, const std::optional<AudioHeader>& got) {
  SCOPED_TRACE(c.name);
  // ASSERT returns from this helper only, so the caller's loop still goes on to its next row. The
  // early return also keeps the lines below from reading an empty optional.
  ASSERT_EQ(got.has_value(), c.found);
  if (!got) return;
  EXPECT_EQ(got->format, c.want.format);
  EXPECT_EQ(got->offset, c.want.offset);
  EXPECT_EQ(got->frame_size, c.want.frame_size);
  EXPECT_EQ(got->sample_rate, c.want.sample_rate);
  EXPECT_EQ(got->channels, c.want.channels);
  EXPECT_EQ(got->bit_rate, c.want.bit_rate);
  EXPECT_EQ(got->mpeg_version_x10, c.want.mpeg_version_x10);
  EXPECT_EQ(got->layer, c.want.layer);
  EXPECT_EQ(got->bsid, c.want.bsid);
}

std::vector<AudioCase> mpeg_audio_cases() {
  const MpaFields mp2{};  // MPEG-1 layer II, 192 kbit/s, 48 kHz, stereo: 576-byte frames
  // The second header sits where the first one's size says the next frame begins, so it confirms
  // the first. Rows that hold a single header show that one is accepted too when the data ends
  // before its next frame.
  const Bytes two_mp2 = join({frame(mpa_header(mp2), 576), mpa_header(mp2)});
  const AudioHeader mp2_want{.frame_size = 576,
                             .sample_rate = 48000,
                             .channels = 2,
                             .bit_rate = 192000,
                             .mpeg_version_x10 = 10,
                             .layer = 2};
  // Used by two rows that put 300 bytes before the same frames. In StraySyncPassedOver those bytes
  // start with a valid header for 32 kbit/s, whose frame is 96 bytes; at 96 there are only zeros,
  // so the header is dropped and the search arrives at 300.
  AudioHeader mp2_later = mp2_want;
  mp2_later.offset = 300;
  // In the row with another frequency, the header at 576 disagrees with the one at 0, so the first
  // is refused. The second then has no frame after it to contradict it and is returned with its
  // own size, 144 x 192000 / 44100 rounded down to 626.
  return {
      {"Mpeg1Layer2", two_mp2, true, mp2_want},
      {"Mpeg1Layer1",
       join({frame(mpa_header({.layer = 0b11, .bitrate_index = 12, .frequency = 0}), 416),
             mpa_header({.layer = 0b11, .bitrate_index = 12, .frequency = 0})}),
       true,
       {.frame_size = 416,
        .sample_rate = 44100,
        .channels = 2,
        .bit_rate = 384000,
        .mpeg_version_x10 = 10,
        .layer = 1}},
      // 144 x 128000 / 44100 = 417, plus the padding byte; joint stereo counts as two.
      {"Mpeg1Layer3Padded",
       mpa_header({.layer = 0b01, .bitrate_index = 9, .frequency = 0, .padding = 1, .mode = 1}),
       true,
       {.frame_size = 418,
        .sample_rate = 44100,
        .channels = 2,
        .bit_rate = 128000,
        .mpeg_version_x10 = 10,
        .layer = 3}},
      {"Mpeg2Layer3Mono",
       mpa_header({.version = 0b10, .layer = 0b01, .bitrate_index = 4, .frequency = 0, .mode = 3}),
       true,
       {.frame_size = 104,
        .sample_rate = 22050,
        .channels = 1,
        .bit_rate = 32000,
        .mpeg_version_x10 = 20,
        .layer = 3}},
      {"Mpeg2Layer1",
       mpa_header({.version = 0b10, .layer = 0b11, .bitrate_index = 8, .frequency = 1}),
       true,
       {.frame_size = 256,
        .sample_rate = 24000,
        .channels = 2,
        .bit_rate = 128000,
        .mpeg_version_x10 = 20,
        .layer = 1}},
      {"Mpeg25Layer3",
       mpa_header({.version = 0b00, .layer = 0b01, .bitrate_index = 1, .frequency = 2, .mode = 2}),
       true,
       {.frame_size = 72,
        .sample_rate = 8000,
        .channels = 2,
        .bit_rate = 8000,
        .mpeg_version_x10 = 25,
        .layer = 3}},
      {"SyncInTheMiddle", join({counting_bytes(300, 0x10), two_mp2}), true, mp2_later},
      // 0xfff inside the data whose "next frame" is not one: passed over.
      {"StraySyncPassedOver", join({frame(mpa_header({.bitrate_index = 1}), 300), two_mp2}), true,
       mp2_later},
      // The second header refuses the first; alone at the end, it stands.
      {"NextFrameOfOtherFrequencyRefusesTheFirst",
       join({frame(mpa_header(mp2), 576), mpa_header({.frequency = 0})}),
       true,
       {.offset = 576,
        .frame_size = 626,
        .sample_rate = 44100,
        .channels = 2,
        .bit_rate = 192000,
        .mpeg_version_x10 = 10,
        .layer = 2}},
      {"ReservedVersion", mpa_header({.version = 0b01}), false, {}},
      {"ReservedLayer", mpa_header({.layer = 0b00}), false, {}},
      {"FreeFormat", mpa_header({.bitrate_index = 0}), false, {}},
      {"BitrateIndex15", mpa_header({.bitrate_index = 15}), false, {}},
      {"ReservedFrequency", mpa_header({.frequency = 3}), false, {}},
      {"HeaderCutShort", cut(mpa_header(mp2), 3), false, {}},
      {"Empty", {}, false, {}},
  };
}

TEST(MpegAudio, TableOfFrameHeaders) {
  // The MPEG rows do not set `format`, so they also require the parser to leave or set it at
  // AudioHeader's default value.
  for (const AudioCase& c : mpeg_audio_cases()) expect_audio(c, es::parse_mpeg_audio(c.bytes));
}

// ---- AC-3 and E-AC-3 -------------------------------------------------------------------

struct Ac3Fields {
  // Codes 0, 1 and 2 stand for 48000, 44100 and 32000 Hz; 3 is reserved and refused.
  int fscod = 0;
  // Two neighbouring codes share one bit rate, and at 44.1 kHz the odd one is a 16-bit word
  // longer. The last valid code is 37, so the table takes 37 and refuses 38.
  int frmsizecod = 30;  // 448 kbit/s
  // Chooses the syntax as well as the rates: 8 is plain AC-3, 9 and 10 halve and quarter its
  // sample and bit rates, 11 and 16 are read as E-AC-3, and 17 is refused.
  int bsid = 8;
  int acmod = 7;
  int lfeon = 1;
};

// sync(16) crc1(16) | fscod(2) frmsizecod(6) | bsid(5) bsmod(3) | acmod(3) [cmixlev(2)]
// [surmixlev(2)] [dsurmod(2)] lfeon(1), then zero bits to a whole byte
Bytes ac3_header(const Ac3Fields& f) {
  // The fields up to acmod fill six bytes, so HeaderCutShort, which keeps six, loses both the
  // channel layout and lfeon. bsid starts at bit 40 here and in the E-AC-3 header alike, which
  // lets a parser read it before it knows which syntax applies.
  BitWriter w;
  w.put(0x0B77, 16);
  w.put(0xABCD, 16);
  w.put(static_cast<std::uint64_t>(f.fscod), 2);
  w.put(static_cast<std::uint64_t>(f.frmsizecod), 6);
  w.put(static_cast<std::uint64_t>(f.bsid), 5);
  w.put(0, 3);
  w.put(static_cast<std::uint64_t>(f.acmod), 3);
  // Counts the bits written since the last byte boundary, starting with the three of acmod, so
  // that the padding below can be worked out. Each optional field moves lfeon two bits further
  // along.
  int bits = 3;
  const auto mix_level = [&]() {  // 01: a read one bit off gets the other value
    w.put(0b01, 2);
    bits += 2;
  };
  // An odd acmod has a centre channel. Mono, acmod 1, is the exception, since there is nothing to
  // mix the centre with. acmod 7 gets this field and the next, acmod 4 only the next, and acmod 2
  // only the last.
  if ((f.acmod & 1) != 0 && f.acmod != 1) mix_level();  // cmixlev
  if ((f.acmod & 4) != 0) mix_level();                  // surmixlev
  if (f.acmod == 2) mix_level();                        // dsurmod
  w.put(static_cast<std::uint64_t>(f.lfeon), 1);
  ++bits;
  // With acmod 7 the count is already 8, and this writes a full zero byte, not zero bits; the
  // result is still byte-aligned. With acmod 2 the count is 6 and two bits are written.
  w.put(0, 8 - bits % 8);  // zero bits after lfeon: a read one bit late gets 0
  w.put(0, 8);
  return w.bytes();
}

struct Eac3Fields {
  int strmtyp = 0;
  // The frame size in 16-bit words, less one: (255 + 1) x 2 = 512. The table wants 2, a frame of 6
  // bytes, refused as shorter than its header, and 3, a frame of 8, accepted.
  int frmsiz = 255;  // 512 bytes
  int fscod = 0;
  // The meaning depends on fscod. Below 3 this is the block count code, where 0 is one block and 3
  // is six; with fscod 3 it chooses one of the halved sample rates instead, and its own value 3 is
  // then reserved.
  int fscod2_or_numblkscod = 3;
  int acmod = 2;
  int lfeon = 0;
  int bsid = 16;
};

// sync(16) | strmtyp(2) substreamid(3) frmsiz(11) | fscod(2) fscod2/numblkscod(2) acmod(3)
// lfeon(1) | bsid(5) dialnorm(5) ...
Bytes eac3_header(const Eac3Fields& f) {
  // The fields make 56 bits, a header of 7 bytes. The frame size is written as given and not tied
  // to the bytes produced, so a row that needs a following frame has to pad with frame().
  BitWriter w;
  w.put(0x0B77, 16);
  w.put(static_cast<std::uint64_t>(f.strmtyp), 2);
  w.put(0, 3);
  w.put(static_cast<std::uint64_t>(f.frmsiz), 11);
  w.put(static_cast<std::uint64_t>(f.fscod), 2);
  w.put(static_cast<std::uint64_t>(f.fscod2_or_numblkscod), 2);
  w.put(static_cast<std::uint64_t>(f.acmod), 3);
  w.put(static_cast<std::uint64_t>(f.lfeon), 1);
  w.put(static_cast<std::uint64_t>(f.bsid), 5);
  w.put(0, 11);
  return w.bytes();
}

// `channels` includes the LFE channel, so 3/2 with LFE is 6. Offset comes last, after bsid, so a
// row that wants an offset has to spell out bsid as well.
AudioHeader ac3_want(int frame_size, int sample_rate, int channels, std::int64_t bit_rate,
                     int bsid = 8, std::size_t offset = 0) {
  return {.format = es::AudioFormat::ac3,
          .offset = offset,
          .frame_size = frame_size,
          .sample_rate = sample_rate,
          .channels = channels,
          .bit_rate = bit_rate,
          .bsid = bsid};
}
AudioHeader eac3_want(int frame_size, int sample_rate, int channels, std::int64_t bit_rate,
                      int bsid = 16, std::size_t offset = 0) {
  // Both formats fill the same fields, so only the format is replaced.
  AudioHeader h = ac3_want(frame_size, sample_rate, channels, bit_rate, bsid, offset);
  h.format = es::AudioFormat::eac3;
  return h;
}

std::vector<AudioCase> ac3_cases() {
  // A frame holds 1536 samples, 32 ms at 48 kHz, and 448000 bit/s over that time is 1792 bytes. At
  // 44.1 kHz, 32 kbit/s comes to 69 whole words, and the odd code adds one: 70 words, or 140
  // bytes.
  const Bytes surround = ac3_header({});  // 48 kHz, 448 kbit/s, 3/2 + LFE: 1792 bytes
  // E-AC-3 carries no bit rate, so the wanted one is worked out from size and duration: 512 bytes
  // over six blocks of 256 samples at 48 kHz is 128000 bit/s, and 128 bytes over one block is
  // 192000. The dependent frame is (99 + 1) x 2 = 200 bytes, which is where the wanted offset
  // comes from. In SyncInTheMiddle the false sync at 0 finds 0xAB in its bsid byte, giving 21, so
  // it fails and the real one at 3 is found.
  return {
      {"Ac3FiveOne", join({frame(surround, 1792), surround}), true,
       ac3_want(1792, 48000, 6, 448000)},
      // 44.1 kHz frames are not whole; odd frmsizecod values take the extra word.
      {"Ac3At44kOddSizeCode", ac3_header({.fscod = 1, .frmsizecod = 1, .acmod = 2, .lfeon = 0}),
       true, ac3_want(140, 44100, 2, 32000)},
      {"Ac3At44kTopRateStereoWithLfe",
       ac3_header({.fscod = 1, .frmsizecod = 37, .acmod = 2, .lfeon = 1}), true,
       ac3_want(2788, 44100, 3, 640000)},
      {"Ac3At32kMono", ac3_header({.fscod = 2, .frmsizecod = 8, .acmod = 1, .lfeon = 0}), true,
       ac3_want(384, 32000, 1, 64000)},
      {"Ac3MonoWithLfe", ac3_header({.fscod = 2, .frmsizecod = 8, .acmod = 1, .lfeon = 1}), true,
       ac3_want(384, 32000, 2, 64000)},
      {"Ac3DualMono", ac3_header({.acmod = 0, .lfeon = 0}), true, ac3_want(1792, 48000, 2, 448000)},
      // acmod 4 (2/1) has surmixlev only: lfeon must be read after two more bits.
      {"Ac3TwoOneWithLfe", ac3_header({.acmod = 4, .lfeon = 1}), true,
       ac3_want(1792, 48000, 4, 448000)},
      {"Ac3ThreeZeroNoLfe", ac3_header({.acmod = 3, .lfeon = 0}), true,
       ac3_want(1792, 48000, 3, 448000)},
      {"Ac3Bsid9HalvesTheRates", ac3_header({.bsid = 9}), true,
       ac3_want(1792, 24000, 6, 224000, 9)},
      {"Ac3Bsid10", ac3_header({.bsid = 10}), true, ac3_want(1792, 12000, 6, 112000, 10)},
      // bsid decides the syntax: 11 is read as E-AC-3 although the rest looks like AC-3.
      {"Bsid11IsEac3", eac3_header({.bsid = 11}), true, eac3_want(512, 48000, 2, 128000, 11)},
      {"Eac3SixBlocks", join({frame(eac3_header({}), 512), eac3_header({})}), true,
       eac3_want(512, 48000, 2, 128000)},
      {"Eac3OneBlock", eac3_header({.frmsiz = 63, .fscod2_or_numblkscod = 0, .lfeon = 1}), true,
       eac3_want(128, 48000, 3, 192000)},
      {"Eac3LowRate",
       eac3_header({.frmsiz = 127, .fscod = 3, .fscod2_or_numblkscod = 1, .acmod = 1}), true,
       eac3_want(256, 22050, 1, 29400)},
      {"Eac3DependentFramePassedOver",
       join({frame(eac3_header({.strmtyp = 1, .frmsiz = 99, .acmod = 7}), 200),
             frame(eac3_header({.acmod = 7, .lfeon = 1}), 512)}),
       true, eac3_want(512, 48000, 6, 128000, 16, 200)},
      {"SyncInTheMiddle", join({{0x0B, 0x77, 0x0B}, surround}), true,
       ac3_want(1792, 48000, 6, 448000, 8, 3)},
      {"NextFrameOfOtherFormatRefusesTheFirst", join({frame(surround, 1792), eac3_header({})}),
       true, eac3_want(512, 48000, 2, 128000, 16, 1792)},
      {"Ac3ReservedFscod", ac3_header({.fscod = 3}), false, {}},
      {"Ac3FrameSizeCode38", ac3_header({.frmsizecod = 38}), false, {}},
      {"Bsid17", ac3_header({.bsid = 17}), false, {}},
      {"Eac3ReservedStreamType", eac3_header({.strmtyp = 3}), false, {}},
      {"Eac3FrameShorterThanItsHeader", eac3_header({.frmsiz = 2}), false, {}},
      {"Eac3ShortestFrame", eac3_header({.frmsiz = 3}), true, eac3_want(8, 48000, 2, 2000)},
      {"Eac3ReservedFscod2", eac3_header({.fscod = 3, .fscod2_or_numblkscod = 3}), false, {}},
      {"HeaderCutShort", cut(surround, 6), false, {}},
      {"Empty", {}, false, {}},
  };
}

TEST(Ac3, TableOfSyncFrames) {
  for (const AudioCase& c : ac3_cases()) expect_audio(c, es::parse_ac3(c.bytes));
}

// ---- DTS -------------------------------------------------------------------------------

struct DtsFields {
  // 31 marks a normal frame with its full number of samples. The table wants any shortfall
  // refused, shown with 30.
  int deficit = 31;
  // Stored less one. The count has to be a multiple of eight, so 15 passes as 16 and 14 is refused
  // as 15.
  int npcm_blocks = 15;   // + 1 = 16
  // Stored less one as well, so the frame is 1884 bytes. The smallest accepted size is 96, stored
  // as 95; the table refuses 94.
  int frame_size = 1883;  // + 1
  // The channel arrangement without LFE: 0 is one channel, 2 is two, 5 is three and 9 is five. The
  // table refuses 10.
  int amode = 9;
  int rate = 13;      // 48000 Hz
  // A code and not a rate. Code 29 means an open bit rate, which is to be reported as 0.
  int bit_rate = 22;  // 1411200 bit/s
  int reserved = 0;
  // Codes 1 and 2 both add one channel, 0 adds none and 3 is invalid.
  int lfe = 1;
};

// sync(32) | frame_type(1) deficit(5) crc(1) npcm_blocks(7) frame_size(14) amode(6) rate(4)
// bit_rate(5) reserved(1) drc(1) ts(1) aux(1) hdcd(1) ext_type(3) ext(1) aspf(1) lfe(2) ...
Bytes dts_header(const DtsFields& f) {
  // The fields make 88 bits, 11 bytes, and lfe lies in the last one. HeaderCutShort keeps 10, so
  // everything but the end of the layout is there and the header still has to be refused.
  BitWriter w;
  w.put(0x7FFE8001, 32);
  w.put(1, 1);
  w.put(static_cast<std::uint64_t>(f.deficit), 5);
  w.put(0, 1);
  w.put(static_cast<std::uint64_t>(f.npcm_blocks), 7);
  w.put(static_cast<std::uint64_t>(f.frame_size), 14);
  w.put(static_cast<std::uint64_t>(f.amode), 6);
  w.put(static_cast<std::uint64_t>(f.rate), 4);
  w.put(static_cast<std::uint64_t>(f.bit_rate), 5);
  w.put(static_cast<std::uint64_t>(f.reserved), 1);
  w.put(0, 4);
  w.put(0, 3);
  w.put(0, 2);
  w.put(static_cast<std::uint64_t>(f.lfe), 2);
  w.put(0, 1);
  return w.bytes();
}

AudioHeader dts_want(int frame_size, int sample_rate, int channels, std::int64_t bit_rate,
                     std::size_t offset = 0) {
  // bsid is not set because DTS has none; expect_audio then requires the parser to leave it at its
  // default.
  return {.format = es::AudioFormat::dts,
          .offset = offset,
          .frame_size = frame_size,
          .sample_rate = sample_rate,
          .channels = channels,
          .bit_rate = bit_rate};
}

std::vector<AudioCase> dts_cases() {
  const Bytes surround = dts_header({});
  // SyncInTheMiddle puts the first three sync bytes before a real frame, so a search that jumps
  // ahead after a partial match would miss the sync at 3. In the row with another layout, the
  // frame at 1884 disagrees with the first and is returned itself: amode 2 with the default LFE
  // makes 3 channels.
  return {
      {"FiveOne", join({frame(surround, 1884), surround}), true, dts_want(1884, 48000, 6, 1411200)},
      {"Stereo44k", dts_header({.frame_size = 95, .amode = 2, .rate = 8, .bit_rate = 24, .lfe = 0}),
       true, dts_want(96, 44100, 2, 1536000)},
      {"MonoWithSecondLfeCode", dts_header({.amode = 0, .rate = 3, .bit_rate = 0, .lfe = 2}), true,
       dts_want(1884, 32000, 2, 32000)},
      {"OpenBitRateIsZero", dts_header({.amode = 5, .rate = 15, .bit_rate = 29, .lfe = 0}), true,
       dts_want(1884, 192000, 3, 0)},
      {"SyncInTheMiddle", join({{0x7F, 0xFE, 0x80}, surround}), true,
       dts_want(1884, 48000, 6, 1411200, 3)},
      {"NextFrameOfOtherLayoutRefusesTheFirst",
       join({frame(surround, 1884), dts_header({.amode = 2})}), true,
       dts_want(1884, 48000, 3, 1411200, 1884)},
      {"DeficitSamples", dts_header({.deficit = 30}), false, {}},
      {"BlocksNotAMultipleOfEight", dts_header({.npcm_blocks = 14}), false, {}},
      {"FrameTooShort", dts_header({.frame_size = 94}), false, {}},
      {"Amode10", dts_header({.amode = 10}), false, {}},
      {"UnusedRateCode0", dts_header({.rate = 0}), false, {}},
      {"UnusedRateCode4", dts_header({.rate = 4}), false, {}},
      {"ReservedBitSet", dts_header({.reserved = 1}), false, {}},
      {"LfeCode3", dts_header({.lfe = 3}), false, {}},
      {"HeaderCutShort", cut(surround, 10), false, {}},
  };
}

TEST(Dts, TableOfCoreFrames) {
  for (const AudioCase& c : dts_cases()) expect_audio(c, es::parse_dts(c.bytes));
}

// ---- LPCM ------------------------------------------------------------------------------

TEST(Lpcm, HeaderByteOneGivesTheFormat) {
  struct Case {
    // Only the middle byte decides the format. The row with 0xFF on both sides and the reserved
    // bit set shows that the rest is ignored, yet all three bytes have to be present: two are
    // refused.
    Bytes bytes;  // emphasis/mute/frame | quantization(2) rate(2) 0 channels-1(3) | drc
    std::optional<es::LpcmFormat> want;
  };
  // The digit groups follow the fields: 10'01'0'000 is 24 bits, 96000 Hz and 0 + 1 channels, and
  // 01'10'1'111 is 20 bits, 44100 Hz and 7 + 1 channels.
  const Case cases[] = {
      {{0x0C, 0b00'00'0'001, 0x80}, es::LpcmFormat{48000, 2, 16}},  // ffmpeg -c:a pcm_dvd
      {{0x0C, 0b10'01'0'000, 0x80}, es::LpcmFormat{96000, 1, 24}},
      {{0x0C, 0b00'00'0'101, 0x80}, es::LpcmFormat{48000, 6, 16}},
      {{0xFF, 0b01'10'1'111, 0xFF}, es::LpcmFormat{44100, 8, 20}},
      {{0x00, 0b00'11'0'011, 0x00}, es::LpcmFormat{32000, 4, 16}},
      {{0x00, 0b11'00'0'001, 0x00}, std::nullopt},  // quantization 3 is not defined
      {{0x00, 0x01}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<es::LpcmFormat> got = es::parse_lpcm_header(c.bytes);
    // The rows have no names, so a failure prints the format byte instead. The size check keeps
    // the message from reading past the end in the empty row.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << int(c.bytes.size() > 1 ? c.bytes[1] : 0);
    if (!got) continue;
    EXPECT_EQ(got->sample_rate, c.want->sample_rate);
    EXPECT_EQ(got->channels, c.want->channels);
    EXPECT_EQ(got->bits_per_sample, c.want->bits_per_sample);
  }
}

// ---- recognise -------------------------------------------------------------------------

struct RecogniseCase {
  const char* name;
  int stream_id;
  // -1 where the stream is taken as a whole, without a substream id.
  int substream;
  // The start of the payload, which recognise searches for a codec header.
  Bytes first;
  // Passed apart from the payload, because LPCM samples have no sync word and the format is found
  // only in this header.
  Bytes lpcm_header;
  es::Kind kind;
  const char* codec;  // nullptr: none
  std::string extension;
  es::Facts facts;
};

void expect_info(const es::StreamInfo& got, es::Kind kind, const char* codec,
                 const std::string& extension, const es::Facts& facts) {
  // Comparing names instead of enum values makes a failure readable. One side is a std::string, so
  // the text is compared and not an address.
  EXPECT_EQ(es::kind_name(got.kind), std::string(es::kind_name(kind)));
  // A std::string must not be built from a null pointer, so an absent codec is replaced by a word
  // that the rows do not use as a codec name. Two absent codecs then compare equal.
  EXPECT_EQ(got.codec == nullptr ? "(none)" : std::string(got.codec),
            codec == nullptr ? "(none)" : std::string(codec));
  EXPECT_EQ(got.extension, extension);
  EXPECT_EQ(got.facts.width, facts.width);
  EXPECT_EQ(got.facts.height, facts.height);
  EXPECT_EQ(got.facts.aspect_ratio, facts.aspect_ratio);
  EXPECT_EQ(got.facts.frame_rate_num, facts.frame_rate_num);
  EXPECT_EQ(got.facts.frame_rate_den, facts.frame_rate_den);
  EXPECT_EQ(got.facts.bit_rate, facts.bit_rate);
  EXPECT_EQ(got.facts.sample_rate, facts.sample_rate);
  EXPECT_EQ(got.facts.channels, facts.channels);
  EXPECT_EQ(got.facts.bits_per_sample, facts.bits_per_sample);
}

using es::Kind;

std::vector<RecogniseCase> recognise_cases() {
  const Bytes mpeg2 = join(
      {sequence_header({.width = 720, .height = 576, .aspect = 3}), sequence_extension({}), kGop});
  // Aspect code 8 is set on purpose: the wanted facts have no aspect ratio, since the code's
  // MPEG-2 names do not apply to an MPEG-1 stream.
  const Bytes mpeg1 = join({sequence_header({.aspect = 8}), kGop});
  const Bytes mp3 =
      mpa_header({.version = 0b10, .layer = 0b01, .bitrate_index = 4, .frequency = 0, .mode = 3});
  const Bytes ac3 = ac3_header({});
  const es::Facts video_facts{.width = 720,
                              .height = 576,
                              .aspect_ratio = "16:9",
                              .frame_rate_num = 25,
                              .frame_rate_den = 1};
  // The same values that the AC-3 table wants from a default header, here expected to reach the
  // stream's facts unchanged.
  const es::Facts ac3_facts{.bit_rate = 448000, .sample_rate = 48000, .channels = 6};
  const es::Facts none{};
  // Rows sit on the edges of the id ranges: substreams 0x20 to 0x3F are subtitles, 0x80 to 0x87
  // AC-3 or E-AC-3, 0x88 to 0x8F DTS, 0x90 to 0x9F SDDS and 0xA0 to 0xA7 LPCM. Several carry
  // another format's valid header to show that the id decides: AC-3 bytes under 0x9F stay unnamed.
  // Without a sync, an AC-3 or DTS id still names the codec but gives no facts. LPCM's bit rate is
  // a product, 48000 x 2 x 16 = 1536000. A private stream without substreams counts as AC-3 only
  // when the sync is its first byte.
  return {
      {"Mpeg2Video", 0xE0, -1, mpeg2, {}, Kind::video, "mpeg2video", "m2v", video_facts},
      {"Mpeg1VideoLastId",
       0xEF,
       -1,
       mpeg1,
       {},
       Kind::video,
       "mpeg1video",
       "m1v",
       {.width = 352, .height = 288, .frame_rate_num = 25, .frame_rate_den = 1}},
      {"VideoWithoutSequenceHeader", 0xE0, -1, kGop, {}, Kind::video, nullptr, "bin", none},
      {"Mp3",
       0xC0,
       -1,
       mp3,
       {},
       Kind::audio,
       "mp3",
       "mp3",
       {.bit_rate = 32000, .sample_rate = 22050, .channels = 1}},
      {"Mp2LastId",
       0xDF,
       -1,
       mpa_header({}),
       {},
       Kind::audio,
       "mp2",
       "mp2",
       {.bit_rate = 192000, .sample_rate = 48000, .channels = 2}},
      {"Mp1",
       0xC1,
       -1,
       mpa_header({.layer = 0b11}),
       {},
       Kind::audio,
       "mp1",
       "mp1",
       {.bit_rate = 320000, .sample_rate = 48000, .channels = 2}},
      {"AudioWithoutFrameHeader", 0xC0, -1, zeros(100), {}, Kind::audio, nullptr, "bin", none},
      {"Subtitle", 0xBD, 0x20, zeros(10), {}, Kind::subtitle, "dvd_subtitle", "sup", none},
      {"LastSubtitle", 0xBD, 0x3F, {}, {}, Kind::subtitle, "dvd_subtitle", "sup", none},
      {"Ac3Substream", 0xBD, 0x80, ac3, {}, Kind::audio, "ac3", "ac3", ac3_facts},
      {"Eac3Substream",
       0xBD,
       0x87,
       eac3_header({}),
       {},
       Kind::audio,
       "eac3",
       "eac3",
       {.bit_rate = 128000, .sample_rate = 48000, .channels = 2}},
      {"Ac3SubstreamWithoutSync", 0xBD, 0x81, zeros(20), {}, Kind::audio, "ac3", "ac3", none},
      {"DtsSubstream",
       0xBD,
       0x88,
       dts_header({}),
       {},
       Kind::audio,
       "dts",
       "dts",
       {.bit_rate = 1411200, .sample_rate = 48000, .channels = 6}},
      {"DtsSubstreamWithoutSync", 0xBD, 0x8F, zeros(20), {}, Kind::audio, "dts", "dts", none},
      {"Sdds", 0xBD, 0x90, zeros(20), {}, Kind::audio, nullptr, "bin", none},
      {"LastSdds", 0xBD, 0x9F, ac3, {}, Kind::audio, nullptr, "bin", none},
      {"Lpcm",
       0xBD,
       0xA0,
       zeros(20),
       {0x0C, 0x01, 0x80},
       Kind::audio,
       "pcm_dvd",
       "wav",
       {.bit_rate = 1536000, .sample_rate = 48000, .channels = 2, .bits_per_sample = 16}},
      {"LastLpcm",
       0xBD,
       0xA7,
       {},
       {0x00, 0x90, 0x00},
       Kind::audio,
       "pcm_dvd",
       "wav",
       {.bit_rate = 2304000, .sample_rate = 96000, .channels = 1, .bits_per_sample = 24}},
      {"LpcmWithUndefinedQuantization",
       0xBD,
       0xA0,
       {},
       {0x00, 0xC1, 0x00},
       Kind::audio,
       "pcm_dvd",
       "bin",
       none},
      {"LpcmWithoutHeader", 0xBD, 0xA1, {}, {}, Kind::audio, "pcm_dvd", "bin", none},
      {"SubstreamA8", 0xBD, 0xA8, ac3, {}, Kind::data, nullptr, "bin", none},
      {"Substream40", 0xBD, 0x40, ac3, {}, Kind::data, nullptr, "bin", none},
      {"Substream00", 0xBD, 0x00, ac3, {}, Kind::data, nullptr, "bin", none},
      {"PrivateStreamWholeStartingWithAc3",
       0xBD,
       -1,
       join({frame(ac3, 1792), ac3}),
       {},
       Kind::audio,
       "ac3",
       "ac3",
       ac3_facts},
      {"PrivateStreamWholeWithAc3Later",
       0xBD,
       -1,
       join({{0x00}, ac3}),
       {},
       Kind::data,
       nullptr,
       "bin",
       none},
      {"PrivateStreamWholeOtherwise",
       0xBD,
       -1,
       join({{0x80, 0x01, 0x00, 0x01}, ac3}),
       {},
       Kind::data,
       nullptr,
       "bin",
       none},
      {"Padding", 0xBE, -1, ac3, {}, Kind::padding, nullptr, "bin", none},
      {"Navigation", 0xBF, -1, mpeg2, {}, Kind::navigation, nullptr, "bin", none},
      {"ProgramStreamMap", 0xBC, -1, mpeg2, {}, Kind::data, nullptr, "bin", none},
      {"EcmStream", 0xF0, -1, mpeg2, {}, Kind::data, nullptr, "bin", none},
      {"Directory", 0xFF, -1, mpa_header({}), {}, Kind::data, nullptr, "bin", none},
      {"NoStreamId", 0x42, -1, mpeg2, {}, Kind::data, nullptr, "bin", none},
  };
}

TEST(Recognise, TableOfKeys) {
  for (const RecogniseCase& c : recognise_cases()) {
    SCOPED_TRACE(c.name);
    expect_info(es::recognise(c.stream_id, c.substream, c.first, c.lpcm_header), c.kind, c.codec,
                c.extension, c.facts);
  }
}

TEST(Recognise, KindNames) {
  // Lists each kind that the recognise table uses, so a changed name shows up here directly.
  const std::pair<Kind, std::string> cases[] = {
      {Kind::video, "video"}, {Kind::audio, "audio"},     {Kind::subtitle, "subtitle"},
      {Kind::data, "data"},   {Kind::padding, "padding"}, {Kind::navigation, "navigation"}};
  for (const auto& [kind, name] : cases) EXPECT_EQ(es::kind_name(kind), name);
}

// ---- real streams ------------------------------------------------------------------------

Bytes read_fixture(const std::string& name) {
  // The macro has to be a string literal, as it is joined to the path at compile time. Binary mode
  // keeps the bytes as they are on platforms that translate line ends.
  std::ifstream file(std::string(KAVOTRIN_SOURCE_DIR "/tests/data/es/") + name, std::ios::binary);
  // istreambuf_iterator reads raw characters, where a formatted read would skip bytes that look
  // like white space. A file that cannot be opened gives an empty result and no error.
  return Bytes(std::istreambuf_iterator<char>(file), {});
}

// There is no field for the kind: the test takes 0xE0 as video and other ids as audio, so a row
// with another video id would need that test changed.
struct RealCase {
  const char* file;  // tests/data/es, made by make.sh
  int stream_id;
  int substream;
  const char* codec;
  const char* extension;
  es::Facts facts;  // what ffprobe -show_streams says of the whole stream
};

// ffprobe says bit_rate=N/A for the MPEG-2 streams, and 104857200 (0x3ffff x 400) for the
// MPEG-1 one, where the header says "variable": 0 here. The 8000000 of ntsc_wide.m2v is its
// -maxrate.
const RealCase kRealCases[] = {
    {"pal.m2v",
     0xE0,
     -1,
     "mpeg2video",
     "m2v",
     {.width = 352,
      .height = 288,
      .aspect_ratio = "1:1",
      .frame_rate_num = 25,
      .frame_rate_den = 1}},
    {"ntsc_wide.m2v",
     0xE0,
     -1,
     "mpeg2video",
     "m2v",
     {.width = 720,
      .height = 480,
      .aspect_ratio = "16:9",
      .frame_rate_num = 30000,
      .frame_rate_den = 1001,
      .bit_rate = 8000000}},
    {"twelve_fps.m2v",
     0xE0,
     -1,
     "mpeg2video",
     "m2v",
     {.width = 64, .height = 48, .aspect_ratio = "4:3", .frame_rate_num = 12, .frame_rate_den = 1}},
    {"film.m1v",
     0xE0,
     -1,
     "mpeg1video",
     "m1v",
     {.width = 352, .height = 240, .frame_rate_num = 24000, .frame_rate_den = 1001}},
    {"stereo48k.mp2",
     0xC0,
     -1,
     "mp2",
     "mp2",
     {.bit_rate = 192000, .sample_rate = 48000, .channels = 2}},
    {"mono22k.mp3",
     0xC0,
     -1,
     "mp3",
     "mp3",
     {.bit_rate = 32000, .sample_rate = 22050, .channels = 1}},
    {"surround44k.ac3",
     0xBD,
     0x80,
     "ac3",
     "ac3",
     {.bit_rate = 384000, .sample_rate = 44100, .channels = 6}},
    {"stereo48k.eac3",
     0xBD,
     0x80,
     "eac3",
     "eac3",
     {.bit_rate = 96000, .sample_rate = 48000, .channels = 2}},
    {"surround48k.dts",
     0xBD,
     0x88,
     "dts",
     "dts",
     {.bit_rate = 1411200, .sample_rate = 48000, .channels = 6}},
};

TEST(RealStreams, FactsAgreeWithFfprobe) {
  for (const RealCase& c : kRealCases) {
    SCOPED_TRACE(c.file);
    const Bytes bytes = read_fixture(c.file);
    // Catches a fixture that is absent or nearly empty here, before the comparison could fail in a
    // less obvious way.
    ASSERT_GT(bytes.size(), 512u);
    expect_info(es::recognise(c.stream_id, c.substream, bytes),
                c.stream_id == 0xE0 ? Kind::video : Kind::audio, c.codec, c.extension, c.facts);
  }
}

// Any prefix either tells nothing or tells the same as the whole; and a stream that starts
// past its first header is still recognised, from the next one, when it has one.
TEST(RealStreams, EveryPrefixAndEveryLateStart) {
  for (const RealCase& c : kRealCases) {
    SCOPED_TRACE(c.file);
    const Bytes bytes = read_fixture(c.file);
    // The reference for both loops below is recognise's own answer for the whole file; whether
    // that answer is right is left to the test above.
    const es::StreamInfo whole = es::recognise(c.stream_id, c.substream, bytes);
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      // A view and not a copy, so trying every length costs no allocation. `bytes` has to outlive
      // it.
      const std::span<const std::uint8_t> prefix(bytes.data(), n);
      const es::StreamInfo got = es::recognise(c.stream_id, c.substream, prefix);
      // No sample rate and no width means that no header has been read yet, which is allowed at
      // any length.
      if (got.facts.sample_rate == 0 && got.facts.width == 0) continue;
      // ASSERT stops at the first bad length, which is printed, instead of reporting the same
      // fault for thousands of prefixes. Codec and frame rate are not compared, because an MPEG-2
      // header cut inside its extension is read as MPEG-1 until the rest arrives.
      ASSERT_EQ(got.facts.sample_rate, whole.facts.sample_rate) << n;
      ASSERT_EQ(got.facts.channels, whole.facts.channels) << n;
      ASSERT_EQ(got.facts.width, whole.facts.width) << n;
      ASSERT_EQ(got.facts.height, whole.facts.height) << n;
    }
    const bool audio = c.stream_id != 0xE0;
    // `audio` is part of the condition, so the loop does not run for video rows. Starting at 1
    // breaks the first frame's sync word, so the facts have to come from a later frame, and false
    // syncs in the remaining data must not win. The bit rate is compared here too, as the later
    // frames are whole.
    for (std::size_t skip = 1; audio && skip < 64; ++skip) {
      const std::span<const std::uint8_t> late(bytes.data() + skip, bytes.size() - skip);
      const es::StreamInfo got = es::recognise(c.stream_id, c.substream, late);
      ASSERT_EQ(got.facts.sample_rate, whole.facts.sample_rate) << skip;
      ASSERT_EQ(got.facts.channels, whole.facts.channels) << skip;
      ASSERT_EQ(got.facts.bit_rate, whole.facts.bit_rate) << skip;
    }
  }
}

}  // namespace
