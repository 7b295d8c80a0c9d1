/*
 * Builds stream headers bit by bit, gives them to the es parsers and recognisers, and compares the
 * answers with hand-written expectations. Each codec has a plain struct whose defaults describe
 * one valid header and a builder that writes it; a table row overrides the fields it is about, and
 * builders write out-of-range values unchecked so that refusals can be tested too. The synthetic
 * headers go codec by codec, then through recognition by stream id and by payload. Fixture files
 * come last, read whole, cut at each length and entered late. The tests share only constants and
 * helpers, so their order does not matter.
 */
#include "es/es.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "es/lpcm.h"
#include "support/stream_builder.h"
#include "support/video_facts_check.h"

namespace {

using es::AudioHeader;
using es::VideoHeader;

// A run of zeros holds neither a start code nor a sync word, so it serves both as filler in front
// of a header and as a payload in which nothing may be found.
Bytes zeros(std::size_t n) { return Bytes(n, 0); }

// Takes the bytes by value, so the caller's copy stays whole. Keep must not exceed the size:
// resize would then add zero bytes instead of cutting. For example, keeping 11 bytes of a plain
// sequence header drops the last of its 12.
Bytes cut(Bytes b, std::size_t keep) {
  b.resize(keep);
  return b;
}

// ---- MPEG video ----------------------------------------------------------------------

struct Sequence {
  // The defaults are a valid 25 frame/s header with square samples, so a row names only the fields
  // that matter to it. The numbers are the codes as they stand in the stream, not the decoded
  // values.
  int width = 352;
  int height = 288;
  int aspect = 1;
  int frame_rate_code = 3;
  // Counted in units of 400 bit/s: 2875 stands for 1150000. All 18 bits set means a variable rate
  // in MPEG-1, for which the tables expect 0. With a sequence extension these bits are only the
  // lower part of a longer number.
  std::uint32_t bit_rate = 0x3FFFF;
  bool intra_matrix = false;
  bool non_intra_matrix = false;
};

// 0x000001b3 | width(12) height(12) | aspect(4) frame_rate_code(4) | bit_rate(18) 1
// vbv_buffer_size(10) constrained(1) load_intra(1) [64 bytes] load_non_intra(1) [64 bytes]
Bytes sequence_header(const Sequence& s) {
  // The fields add up to 96 bits, so the header is exactly 12 bytes and needs no alignment. Each
  // loaded matrix adds 64 bytes and keeps it whole. The offset of 12 expected for a second header,
  // and the cuts at 11 and 60 bytes, rest on these sizes.
  BitWriter w;
  w.put(0x000001B3, 32);
  w.put(static_cast<std::uint64_t>(s.width), 12);
  w.put(static_cast<std::uint64_t>(s.height), 12);
  w.put(static_cast<std::uint64_t>(s.aspect), 4);
  w.put(static_cast<std::uint64_t>(s.frame_rate_code), 4);
  w.put(s.bit_rate, 18);
  // A marker bit, which is always 1 in the stream. It keeps long runs of zeros from forming across
  // fields.
  w.put(1, 1);
  w.put(112, 10);
  w.put(0, 1);
  // Writes the load flag and, only when it is set, the 64 values. The second matrix starts right
  // after the first, so a parser that misjudges the first flag looks for everything after it in
  // the wrong place.
  const auto matrix = [&w](bool loaded) {
    w.put(loaded ? 1 : 0, 1);
    // The value 16 puts a one bit into every eight, so the matrix data cannot contain the 23 zero
    // bits of a start code by chance.
    for (int i = 0; loaded && i < 64; ++i) w.put(16, 8);
  };
  matrix(s.intra_matrix);
  matrix(s.non_intra_matrix);
  return w.bytes();
}

// Fields of the extension that turns a sequence header into MPEG-2. By default it adds nothing to
// the size or the rate, so a plain extension changes the codec, profile and level but leaves the
// header's numbers as they were.
struct Extension {
  int id = 1;
  // One escape bit, three bits of profile and four of level. 0x48 is profile 4, level 8, and the
  // later case 0x3A is profile 3, level 10.
  int profile_and_level = 0x48;  // Main profile, Main level
  int progressive = 1;
  // These two bits go on top of the header's 12 as bits 12 and 13: a width of 0x100 with a
  // width_ext of 1 becomes 0x1100.
  int width_ext = 0;
  int height_ext = 0;
  // Goes above the header's 18 bits of bit rate. With 3 here and 0x3FFFF there, the rate is ((3 <<
  // 18) | 0x3FFFF) x 400.
  int bit_rate_ext = 0;
  // The frame rate is multiplied by (n + 1) / (d + 1), so zero in both leaves it alone. With d = 1
  // the 24 frames a second of code 2 become 12.
  int n = 0;
  int d = 0;
};

// 0x000001b5 | id(4) profile_and_level(8) progressive(1) chroma_format(2) |
// width_ext(2) height_ext(2) bit_rate_ext(12) 1 vbv_ext(8) | low_delay(1) n(2) d(5)
Bytes sequence_extension(const Extension& e) {
  // The fields add up to 80 bits, so the extension is 10 bytes with no padding. After a 12-byte
  // header the two make 22 bytes, and a cut at 21 therefore loses only the extension's last byte.
  BitWriter w;
  w.put(0x000001B5, 32);
  w.put(static_cast<std::uint64_t>(e.id), 4);
  w.put(static_cast<std::uint64_t>(e.profile_and_level), 8);
  w.put(static_cast<std::uint64_t>(e.progressive), 1);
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

// A group of pictures header. It is a start code that is neither a sequence header nor an
// extension, so placing it after the headers shows that no further extension follows. Without it a
// parser cannot tell MPEG-1 from an MPEG-2 stream that has been cut.
const Bytes kGop = {0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x40};

// 0x000001b5 | id(4)=2 video_format(3) colour_description(1) [three codes(8)]
// display_horizontal_size(14) 1 display_vertical_size(14)
Bytes sequence_display_extension(int width, int height, bool colour = false) {
  // Without colour codes there are 69 bits, padded to 9 bytes; with them 93 bits, padded to 12.
  // The size stored here is that of the display area, to which the sequence header's aspect code
  // then applies.
  BitWriter w;
  w.put(0x000001B5, 32);
  w.put(2, 4);
  w.put(5, 3);
  w.put(colour ? 1 : 0, 1);
  // The three codes push both sizes 24 bits further on. A parser that ignores the colour flag
  // would take the codes for the display width.
  if (colour) w.put(0x010101, 24);
  w.put(static_cast<std::uint64_t>(width), 14);
  w.put(1, 1);
  w.put(static_cast<std::uint64_t>(height), 14);
  w.align();
  return w.bytes();
}

// An I picture's header, then its coding extension 0x000001b5: id(4)=8 f_codes(16)
// intra_dc_precision(2) picture_structure(2)=3 top_field_first(1) frame_pred_frame_dct(1)
// concealment(1) q_scale_type(1) intra_vlc(1) alternate_scan(1) repeat_first_field(1)
// chroma_420_type(1) progressive_frame(1) composite_display(1)
Bytes coded_picture(bool top_field_first, bool progressive_frame) {
  // The picture header takes 64 bits and its coding extension 66, padded to 9 bytes, so the whole
  // is 17 bytes. Only top_field_first and progressive_frame vary, because the field order facts
  // are decided by these two.
  BitWriter w;
  // Each pair is a value and its width in bits, written in the order given. The lambda keeps the
  // long run of fixed fields readable in three lines.
  const auto fields = [&w](std::initializer_list<std::pair<std::uint64_t, int>> list) {
    for (const auto& [value, bits] : list) w.put(value, bits);
  };
  fields({{0x00000100, 32}, {0, 10}, {1, 3}, {0xFFFF, 16}, {0, 3}});
  fields({{0x000001B5, 32}, {8, 4}, {0xFFFF, 16}, {0, 2}, {3, 2}, {top_field_first ? 1 : 0, 1}});
  fields({{0, 3}, {0, 3}, {1, 1}, {progressive_frame ? 1 : 0, 1}, {0, 1}});
  w.align();
  return w.bytes();
}

// One row of the MPEG video table. The name goes into the failure trace, and want is not looked at
// when found is false.
struct VideoCase {
  const char* name;
  Bytes bytes;
  bool found;
  VideoHeader want;  // when found
};

// Fields left out of want keep their defaults and are compared all the same, so a missing bit_rate
// asserts 0 and a missing mpeg2 asserts MPEG-1. For the scaled NTSC rate, 30000/1001 times 2/2 has
// to come out as 30000/1001 again, not as 60000/2002.
std::vector<VideoCase> video_cases() {
  // Used both at the start of the bytes and behind six stray bytes. Its rate code 15000 x 400
  // gives the 6000000 bit/s that both rows expect.
  const Bytes mpeg2_pal =
      join({sequence_header({.width = 720, .height = 576, .aspect = 2, .bit_rate = 15000}),
            sequence_extension({})});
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

// Compares each field on its own, so that a failure names the field as well as the case.
TEST(MpegVideo, TableOfSequenceHeaders) {
  for (const VideoCase& c : video_cases()) {
    SCOPED_TRACE(c.name);
    const std::optional<VideoHeader> got = es::parse_mpeg_video(c.bytes);
    // A fatal check, because the comparisons below dereference the result. A mismatch here ends
    // the whole test, and the rows after it are not run.
    ASSERT_EQ(got.has_value(), c.found);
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

// Code 0 and the codes above 4 have no ratio and must give an empty string, not a number or a
// guess.
TEST(MpegVideo, AspectRatioNames) {
  const std::pair<int, std::string> cases[] = {{0, ""},       {1, "1:1"}, {2, "4:3"}, {3, "16:9"},
                                               {4, "2.21:1"}, {5, ""},    {15, ""}};
  for (const auto& [code, name] : cases) EXPECT_EQ(es::mpeg2_aspect_ratio(code), name) << code;
}

// The facts of MPEG-1/2 headers that ffmpeg's streams do not show (video_facts_test has
// theirs): the display extension's size that ffmpeg's decoder takes when it makes the picture
// exactly 4:3 or 16:9, the other profiles, interlaced pictures, MPEG-1 pel aspect codes. The
// expected ratios and names are ffprobe's for ffmpeg's streams with these fields rewritten.
TEST(MpegVideo, FactsAsFfprobeGivesThem) {
  // Aspect code 2 is a 4:3 picture. For 720 x 576 that makes samples of 4/3 x 576/720 = 16/15, the
  // ratio expected wherever no display size changes it.
  const Bytes pal = sequence_header({.width = 720, .height = 576, .aspect = 2});
  const Bytes main = sequence_extension({});
  // Differs from the extension above only in the progressive flag. With the flag cleared, the
  // field order has to come from the first picture.
  const Bytes interlaced = sequence_extension({.progressive = 0});
  // Expected facts of a 720 x 576 stream at 25 frames a second, given the sample ratio and then
  // the display ratio. Four zeros stand for ratios that are not known, and an empty field order
  // for one not yet told.
  const auto mpeg2 = [](int sar_num, int sar_den, int dar_num, int dar_den,
                        const char* field_order = "progressive", const char* profile = "Main",
                        int level = 8) {
    return es::Facts{.width = 720,
                     .height = 576,
                     .frame_rate_num = 25,
                     .frame_rate_den = 1,
                     .profile = profile,
                     .level = level,
                     .sar_num = sar_num,
                     .sar_den = sar_den,
                     .dar_num = dar_num,
                     .dar_den = dar_den,
                     .field_order = field_order};
  };
  // MPEG-1 has no profile, level or field order in its headers, so these stay at their defaults.
  // Display ratios follow from the sample ratio: 352 x 178 over 240 x 163 reduces to 3916/2445.
  const auto mpeg1 = [](int sar_num, int sar_den, int dar_num, int dar_den) {
    return es::Facts{.width = 352,
                     .height = 240,
                     .frame_rate_num = 25,
                     .frame_rate_den = 1,
                     .sar_num = sar_num,
                     .sar_den = sar_den,
                     .dar_num = dar_num,
                     .dar_den = dar_den};
  };
  // The frame rate code stays at the default, so these streams have 240 lines but 25 frames a
  // second. The group header at the end settles that the stream is MPEG-1.
  const auto ntsc_vcd = [](int aspect) {
    return join({sequence_header({.width = 352, .height = 240, .aspect = aspect}), kGop});
  };
  // A display width of 540 gives samples of 4/3 x 576/540 = 64/45, and 720 x 576 of those is
  // exactly 16:9, so that display size is used. A width of 704 would give 12/11 and a picture of
  // 15:11, which is neither 4:3 nor 16:9, so the ratio stays at the one for the full size.
  const struct {
    const char* name;
    Bytes bytes;
    es::Facts want;
  } cases[] = {
      {"DisplaySizeMaking16x9", join({pal, main, sequence_display_extension(540, 576), kGop}),
       mpeg2(64, 45, 16, 9)},
      {"DisplaySizeAfterColourCodes",
       join({pal, main, sequence_display_extension(540, 576, true), kGop}), mpeg2(64, 45, 16, 9)},
      {"DisplaySizeOfAnotherShape", join({pal, main, sequence_display_extension(704, 576), kGop}),
       mpeg2(16, 15, 4, 3)},
      {"WideDisplaySizeMaking4x3",
       join({sequence_header({.width = 720, .height = 576, .aspect = 3}), main,
             sequence_display_extension(960, 576), kGop}),
       mpeg2(16, 15, 4, 3)},
      {"DisplayAspect221",
       join({sequence_header({.width = 720, .height = 576, .aspect = 4}), main, kGop}),
       mpeg2(221, 125, 221, 100)},
      {"SquareSamplesWhateverTheDisplay",
       join({sequence_header({.width = 720, .height = 576, .aspect = 1}), main,
             sequence_display_extension(540, 576), kGop}),
       mpeg2(1, 1, 5, 4)},
      {"ReservedAspectCode",
       join({sequence_header({.width = 720, .height = 576, .aspect = 5}), main, kGop}),
       mpeg2(0, 0, 0, 0)},
      // Whether a display extension follows is not known yet: no ratio.
      {"NothingAfterTheExtension", join({pal, main}), mpeg2(0, 0, 0, 0)},
      {"DisplayExtensionCut", join({pal, main, cut(sequence_display_extension(540, 576), 6)}),
       mpeg2(0, 0, 0, 0)},
      {"TopFieldFirst", join({pal, interlaced, kGop, coded_picture(true, false)}),
       mpeg2(16, 15, 4, 3, "tt")},
      {"BottomFieldFirst", join({pal, interlaced, kGop, coded_picture(false, false)}),
       mpeg2(16, 15, 4, 3, "bb")},
      {"ProgressiveFrameOfAnInterlacedSequence",
       join({pal, interlaced, kGop, coded_picture(true, true)}), mpeg2(16, 15, 4, 3)},
      {"FirstPictureNotInTheBytes", join({pal, interlaced, kGop}), mpeg2(16, 15, 4, 3, "")},
      // The escape bit is left out: 4:2:2 at Main level.
      {"Profile422", join({pal, sequence_extension({.profile_and_level = 0x85}), kGop}),
       mpeg2(16, 15, 4, 3, "progressive", "4:2:2", 5)},
      {"ProfileSnrScalableLowLevel",
       join({pal, sequence_extension({.profile_and_level = 0x3A}), kGop}),
       mpeg2(16, 15, 4, 3, "progressive", "SNR Scalable", 10)},
      {"ReservedProfileByNumber",
       join({pal, sequence_extension({.profile_and_level = 0x68}), kGop}),
       mpeg2(16, 15, 4, 3, "progressive", "6", 8)},
      {"Mpeg1PelAspect8", ntsc_vcd(8), mpeg1(178, 163, 3916, 2445)},
      {"Mpeg1PelAspect14", ntsc_vcd(14), mpeg1(134, 161, 2948, 2415)},
      {"Mpeg1ReservedPelAspect", ntsc_vcd(15), mpeg1(0, 0, 0, 0)},
      // No start code after it: an extension may still come and change all but the size.
      {"Mpeg1OrNot",
       sequence_header({.width = 352, .height = 240, .aspect = 8}),
       {.width = 352, .height = 240}},
  };
  // Every row here has a valid sequence header. What varies is how much the facts may say, so a
  // missing result is a fatal failure.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<VideoHeader> got = es::parse_mpeg_video(c.bytes);
    ASSERT_TRUE(got);
    expect_video_facts(got->facts, c.want);
  }
}

// ---- H.264, HEVC and MPEG-4 visual ---------------------------------------------------

// The bits of a NAL unit payload, with Exp-Golomb codes, ended by the stop bit and zero bits
// to a whole byte.
class RbspWriter {
 public:
  // Appends the lowest bits of value, highest bit first, and returns the writer so that calls can
  // be chained in stream order. A width of 0 appends nothing, which ue relies on for the value 0.
  RbspWriter& put(std::uint64_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) bits_.push_back(((value >> i) & 1) != 0);
    return *this;
  }
  // ue(v): as many zeros as value + 1 has bits after its first, then value + 1.
  RbspWriter& ue(std::uint64_t value) {
    // n is the number of bits of value + 1 after its leading one. For 3, value + 1 is 100 in
    // binary, n is 2 and the code is 00100; for 0 there are no leading zeros and the code is a
    // single 1.
    int n = 0;
    while (((value + 1) >> (n + 1)) != 0) ++n;
    put(0, n);
    return put(value + 1, n + 1);
  }
  // Signed values are folded onto unsigned ones: 1 becomes 1, -1 becomes 2, 2 becomes 3 and -3
  // becomes 6. Zero and negative numbers take the even codes.
  RbspWriter& se(std::int64_t value) {
    return ue(value > 0 ? static_cast<std::uint64_t>(2 * value - 1)
                        : static_cast<std::uint64_t>(-2 * value));
  }
  // Works on a copy of the bits, so the writer is not changed. The stop bit is added even when the
  // payload already ends on a byte, in which case a whole byte 0x80 follows.
  Bytes finish() const {
    std::vector<bool> b = bits_;
    b.push_back(true);
    while (b.size() % 8 != 0) b.push_back(false);
    Bytes out(b.size() / 8, 0);
    // Bit i goes into byte i / 8, counted from its highest bit. The bytes start at zero, so only
    // the ones have to be set.
    for (std::size_t i = 0; i < b.size(); ++i) {
      if (b[i]) out[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
    }
    return out;
  }

 private:
  // The payload so far, one entry per bit, without stop bit or escape bytes. Those are added later
  // by finish and nal_unit.
  std::vector<bool> bits_;
};

// A four-byte start code, the NAL header bytes and the payload with an emulation prevention
// byte 03 after each 00 00 that a byte <= 03 would follow.
Bytes nal_unit(const Bytes& header, const Bytes& rbsp) {
  // The start code and the header go in unescaped, and only the payload is searched for zeros.
  // Since the start code has four bytes, its 00 00 01 begins at index 1, which is the offset the
  // finders are expected to report.
  Bytes out = join({{0x00, 0x00, 0x00, 0x01}, header});
  // Counts the zero bytes written since the last other byte. Inside this function the name hides
  // the zeros helper.
  int zeros = 0;
  for (const std::uint8_t b : rbsp) {
    // A payload of 00 00 01 leaves as 00 00 03 01. The count starts again after the 03, so a
    // longer run of zeros gets another escape after each second one.
    if (zeros >= 2 && b <= 3) {
      out.push_back(0x03);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

bool has_emulation_prevention(const Bytes& b) {
  for (std::size_t i = 6; i + 2 < b.size(); ++i) {
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 3) return true;
  }
  return false;
}

// vui_parameters() of an H.264 SPS, with a video signal type and a chroma location always.
struct H264Vui {
  int aspect_idc = -1;                  // -1: aspect_ratio_info_present_flag 0
  std::pair<int, int> sar = {0, 0};     // aspect_idc 255
  std::uint32_t num_units_in_tick = 0;  // both 0: timing_info_present_flag 0
  std::uint32_t time_scale = 0;
  bool nal_hrd = false;  // one CPB; cpb_removal_delay and dpb_output_delay of 24 bits each
  // When set, each picture timing message carries a pic_struct, and the field order is to be taken
  // from there rather than from the slice.
  bool pic_struct_present = false;
  int max_num_reorder_frames = -1;  // -1: bitstream_restriction_flag 0
};

// Nearly every field is preceded by a flag that says whether it is there, so one wrong flag shifts
// all that follows. Aspect ratio, timing, buffer parameters, picture structure flag and reorder
// limit must stay in this order.
void put_vui(RbspWriter& w, const H264Vui& v) {
  w.put(v.aspect_idc >= 0 ? 1 : 0, 1);
  if (v.aspect_idc >= 0) w.put(static_cast<std::uint64_t>(v.aspect_idc), 8);
  // Code 255 means that the ratio is not in the table and follows as two 16-bit numbers. The other
  // codes have nothing after them.
  if (v.aspect_idc == 255) {
    w.put(static_cast<std::uint64_t>(v.sar.first), 16)
        .put(static_cast<std::uint64_t>(v.sar.second), 16);
  }
  w.put(0, 1);                                                  // overscan_info_present_flag
  w.put(1, 1).put(5, 3).put(0, 1).put(1, 1).put(0x010101, 24);  // video signal type, colours
  w.put(1, 1).ue(0).ue(0);                                      // chroma locations
  // One nonzero number is enough to send the timing. A time_scale with a tick of 0 therefore does
  // reach the parser, which must give no frame rate for it.
  const bool timing = v.num_units_in_tick != 0 || v.time_scale != 0;
  w.put(timing ? 1 : 0, 1);
  // The last bit is the fixed frame rate flag, set whenever timing is sent.
  if (timing) w.put(v.num_units_in_tick, 32).put(v.time_scale, 32).put(1, 1);
  w.put(v.nal_hrd ? 1 : 0, 1);
  if (v.nal_hrd) {
    w.ue(0).put(4, 4).put(6, 4).ue(1000).ue(2000).put(0, 1);
    // The first three lengths are stored less one, so 23 means 24 bits. h264_pic_timing_sei writes
    // its two delays with this width, and a change here must be made there as well, or pic_struct
    // is read from the wrong bits.
    w.put(23, 5).put(23, 5).put(23, 5).put(24, 5);
  }
  w.put(0, 1);  // vcl_hrd_parameters_present_flag
  // The low delay flag is in the stream only when at least one set of buffer parameters was sent.
  // Only the NAL set can be sent here, so nal_hrd alone decides.
  if (v.nal_hrd) w.put(0, 1);
  w.put(v.pic_struct_present ? 1 : 0, 1);
  w.put(v.max_num_reorder_frames >= 0 ? 1 : 0, 1);
  // The reorder limit is the last but one of these fields, with the buffer size after it. The
  // parser has to walk the five before it to get there.
  if (v.max_num_reorder_frames >= 0) {
    w.put(1, 1).ue(2).ue(1).ue(16).ue(16);
    w.ue(static_cast<std::uint64_t>(v.max_num_reorder_frames)).ue(4);
  }
}

// The defaults describe a progressive High profile stream at level 30 with 20 x 15 macroblocks of
// 16 samples, which is 320 x 240. Fields marked as minus something hold the stored number: a
// luma_depth of 2 means 10 bits.
struct H264Sps {
  int nal = 0x67;  // forbidden_zero_bit(1) nal_ref_idc(2) nal_unit_type(5)
  int profile = 100;
  int constraints = 0;  // constraint_set0..5(6) reserved_zero(2)
  int level = 30;
  int sps_id = 0;
  int chroma_format = 1;  // written for the profiles that have it
  int separate_planes = 0;
  int luma_depth = 0;  // minus 8
  int chroma_depth = 0;
  bool scaling_lists = false;  // all eight (twelve) lists sent, deltas 1, 2, .. then to 0
  int log2_max_frame_num = 0;  // minus 4
  int poc_type = 0;
  int log2_max_poc_lsb = 2;                 // minus 4
  std::int64_t offset_for_non_ref_pic = 0;  // poc_type 1
  int poc_cycle = 0;                        // poc_type 1
  int max_ref_frames = 1;
  int width_mbs = 20;  // minus 1 in the stream
  // Counts map units, which are one macroblock row each in a frame-only stream and two otherwise.
  // With frame_mbs_only at 0, 9 units give 9 x 2 x 16 = 288 lines.
  int height_units = 15;
  int frame_mbs_only = 1;
  // Counts crop units, not samples. How many samples a unit has depends on the chroma format and
  // on frame_mbs_only: in 4:2:0 it is 2 x 2 for frames and 2 across by 4 down for fields.
  std::vector<int> crop;  // left, right, top, bottom; empty: frame_cropping_flag 0
  std::optional<H264Vui> vui;
};

// nal | profile_idc(8) constraint flags(8) level_idc(8) sps_id ue [chroma_format_idc ue
// [separate(1)] luma_depth ue chroma_depth ue bypass(1) scaling(1) [lists]] log2_frame ue
// poc_type ue [..] max_ref ue gaps(1) width_mbs-1 ue height-1 ue frame_mbs_only(1) [mbaff(1)]
// direct_8x8(1) cropping(1) [4 ue] vui(1) [vui_parameters]
Bytes h264_sps(const H264Sps& s) {
  RbspWriter w;
  w.put(static_cast<std::uint64_t>(s.profile), 8);
  w.put(static_cast<std::uint64_t>(s.constraints), 8);
  w.put(static_cast<std::uint64_t>(s.level), 8);
  w.ue(static_cast<std::uint64_t>(s.sps_id));
  // Baseline, Main and Extended go straight from the parameter set id to the frame number size.
  // All other values, the undefined ones included, get the High profile fields here, so the
  // refusal cases for profiles 0, 101 and 255 differ from a valid unit only in the profile.
  const bool chroma_fields = s.profile != 66 && s.profile != 77 && s.profile != 88;
  if (chroma_fields) {
    w.ue(static_cast<std::uint64_t>(s.chroma_format));
    // The separate planes flag exists only for 4:4:4. Written for another format, it would shift
    // all later fields by one bit.
    if (s.chroma_format == 3) w.put(static_cast<std::uint64_t>(s.separate_planes), 1);
    w.ue(static_cast<std::uint64_t>(s.luma_depth)).ue(static_cast<std::uint64_t>(s.chroma_depth));
    w.put(0, 1);
    w.put(s.scaling_lists ? 1 : 0, 1);
    // There are eight lists, or twelve for 4:4:4. A parser that expects the wrong number would
    // read the picture size from scaling data.
    for (int i = 0; s.scaling_lists && i < (s.chroma_format == 3 ? 12 : 8); ++i) {
      w.put(1, 1);
      // deltas 1, 1, .. for a few coefficients, then back to 0: the list ends early.
      w.se(1).se(1).se(-10);
    }
  }
  w.ue(static_cast<std::uint64_t>(s.log2_max_frame_num));
  w.ue(static_cast<std::uint64_t>(s.poc_type));
  // Type 0 sends the size of its count, type 1 the offsets below, and type 2 nothing at all.
  if (s.poc_type == 0) w.ue(static_cast<std::uint64_t>(s.log2_max_poc_lsb));
  if (s.poc_type == 1) {
    // The -3 is the offset from the top field to the bottom field. The case CountType1 depends on
    // it: -3 plus a slice delta of 0 puts the bottom field first.
    w.put(0, 1).se(s.offset_for_non_ref_pic).se(-3).ue(static_cast<std::uint64_t>(s.poc_cycle));
    for (int i = 0; i < s.poc_cycle; ++i) w.se(i);
  }
  w.ue(static_cast<std::uint64_t>(s.max_ref_frames)).put(0, 1);
  // Width and height are stored less one, so both must be at least 1 here.
  w.ue(static_cast<std::uint64_t>(s.width_mbs - 1))
      .ue(static_cast<std::uint64_t>(s.height_units - 1));
  w.put(static_cast<std::uint64_t>(s.frame_mbs_only), 1);
  // The flag for macroblock-adaptive field coding is in the stream only when frame_mbs_only is 0.
  if (s.frame_mbs_only == 0) w.put(0, 1);
  w.put(1, 1);
  w.put(s.crop.empty() ? 0 : 1, 1);
  // The four numbers go out in the order of the struct. An empty vector writes nothing beyond the
  // cleared flag.
  for (const int v : s.crop) w.ue(static_cast<std::uint64_t>(v));
  w.put(s.vui ? 1 : 0, 1);
  if (s.vui) put_vui(w, *s.vui);
  return nal_unit({static_cast<std::uint8_t>(s.nal)}, w.finish());
}

// pps_id ue sps_id ue entropy_coding_mode(1) bottom_field_pic_order_in_frame_present(1) ...
Bytes h264_pps(int pps_id, int sps_id, bool bottom_field_poc) {
  // Only the two ids and the bottom field flag matter to these tests. The remaining fields are
  // there to make the unit complete.
  RbspWriter w;
  w.ue(static_cast<std::uint64_t>(pps_id)).ue(static_cast<std::uint64_t>(sps_id)).put(1, 1);
  // The flag tells whether a slice header carries a count for the bottom field. It has to agree
  // with the deltas given to h264_slice: with the flag clear and picture order count type 0, the
  // slice has none.
  w.put(bottom_field_poc ? 1 : 0, 1).ue(0).ue(0).ue(0).put(0, 3).se(0).se(0).se(0).put(5, 3);
  return nal_unit({0x68}, w.finish());
}

// An SEI unit: 20 bytes of user data, then a picture timing message: [cpb_removal_delay(24)
// dpb_output_delay(24)] pic_struct(4) clock_timestamp_flag(1) per clock, zeros to the byte.
Bytes h264_pic_timing_sei(int pic_struct, bool delays = false) {
  // The message body is built first, because its length in bytes must be written in front of it.
  // The delays are there only when the SPS announces them through its buffer parameters.
  BitWriter timing;
  if (delays) {
    timing.put(0x123456, 24);
    timing.put(0x000102, 24);
  }
  timing.put(static_cast<std::uint64_t>(pic_struct), 4);
  // The number of clock flags for the structures 0 to 8. The entries from 9 on are zero, so the
  // reserved structure 9 is written without any flag. The index must be below 16.
  const int clocks[16] = {1, 1, 1, 2, 2, 3, 3, 2, 3};
  timing.put(0, clocks[pic_struct]);
  timing.align();
  // The user data in front makes the parser step over a message by its length. Start code, header
  // and this message take 4 + 1 + 2 + 20 = 27 bytes, so a cut at 26 ends before the timing message
  // begins.
  Bytes rbsp = {0x05, 20};
  rbsp.resize(rbsp.size() + 20, 0xAB);
  rbsp.push_back(0x01);
  // One length byte is enough for sizes below 255. The body takes 1 byte, or 7 with the two
  // delays.
  rbsp.push_back(static_cast<std::uint8_t>(timing.bytes().size()));
  rbsp.insert(rbsp.end(), timing.bytes().begin(), timing.bytes().end());
  // This payload is not made by RbspWriter, so the stop bit has to be added by hand.
  rbsp.push_back(0x80);
  return nal_unit({0x06}, rbsp);
}

// The first fields of a slice header, up to its picture order counts, for an SPS with the
// builder's log2_max_frame_num (4 bits) and pic_order_cnt_lsb (6 bits).
struct H264Slice {
  int nal = 0x65;  // an IDR slice
  int pps_id = 0;
  // Must be set exactly when the SPS has frame_mbs_only at 0. Leaving it empty writes no flag, as
  // in a frame-only stream.
  std::optional<bool> field_pic;     // for an SPS not frame_mbs_only
  // Clear it for an SPS with count type 1 or 2, whose slices have no such field.
  bool poc_lsb = true;               // pic_order_cnt_type 0
  std::vector<std::int64_t> deltas;  // delta_pic_order_cnt_bottom, or delta_pic_order_cnt[0, 1]
};

Bytes h264_slice(const H264Slice& s) {
  RbspWriter w;
  w.ue(0).ue(7).ue(static_cast<std::uint64_t>(s.pps_id)).put(0, 4);
  if (s.field_pic) w.put(*s.field_pic ? 1 : 0, 1);
  if (s.field_pic.value_or(false)) w.put(0, 1);  // bottom_field_flag
  // Only an IDR slice has this id. The non-IDR case 0x41 goes without it, and the parser must look
  // at the unit type to find the counts.
  if (s.nal == 0x65) w.ue(0);                    // idr_pic_id
  // Six bits, from the SPS default of 2 plus 4.
  if (s.poc_lsb) w.put(2, 6);
  for (const std::int64_t d : s.deltas) w.se(d);
  // Stands for the rest of the slice, so that the bytes do not end right after the last count.
  w.put(0x5A5A, 16);
  return nal_unit({static_cast<std::uint8_t>(s.nal)}, w.finish());
}

// One row for the H.264, HEVC and MPEG-4 tables, which share a result type. When found is false,
// want is ignored.
struct CodecCase {
  const char* name;
  Bytes bytes;
  bool found;
  es::VideoCodecHeader want;  // when found
};

// The fatal check returns only from this helper, so the calling loop goes on with the next row and
// one run can report several broken cases.
void expect_codec(const CodecCase& c, const std::optional<es::VideoCodecHeader>& got) {
  SCOPED_TRACE(c.name);
  ASSERT_EQ(got.has_value(), c.found);
  if (!got) return;
  // One side is made a std::string so that the text is compared and not two pointers. Comparing
  // names instead of enum values also makes a failure readable.
  EXPECT_EQ(es::codec_name(es::codec_of(*got)), std::string(es::codec_name(es::codec_of(c.want))));
  EXPECT_EQ(got->offset, c.want.offset);
  EXPECT_EQ(got->profile, c.want.profile);
  EXPECT_EQ(got->level, c.want.level);
  EXPECT_EQ(got->width, c.want.width);
  EXPECT_EQ(got->height, c.want.height);
}

// The default offset is 1 because nal_unit writes a four-byte start code and the finder counts
// from its 00 00 01.
es::VideoCodecHeader h264_want(int width, int height, int profile = 100, int level = 30,
                               std::size_t offset = 1) {
  return {.codec = es::VideoCodec::h264,
          .offset = offset,
          .profile = profile,
          .level = level,
          .width = width,
          .height = height};
}

// The accepted rows work out the cropping: High444Cropped takes 1 + 2 from 320 and 3 + 4 from 240,
// leaving 317 x 233. FieldsCropInFourLines has 9 x 32 = 288 lines less 2 x 4, so 280. CroppedAway
// removes (4 + 4) x 2 = 16 samples from a 16-sample picture, and an empty picture must be refused.
std::vector<CodecCase> h264_cases() {
  // The offset 1 << 26 is coded as 27 zeros, a one and 27 zeros. Each run covers at least two
  // whole zero bytes, which is what makes an escape byte likely to be needed.
  const Bytes emulated = h264_sps({.poc_type = 1, .offset_for_non_ref_pic = 1 << 26});
  // Its copy without the first byte has a three-byte start code. Put behind six other bytes, it
  // must be reported at offset 6.
  const Bytes sps = h264_sps({});
  return {
      {"High", h264_sps({}), true, h264_want(320, 240)},
      {"NalRefIdc1", h264_sps({.nal = 0x27}), true, h264_want(320, 240)},
      {"NalRefIdc2", h264_sps({.nal = 0x47}), true, h264_want(320, 240)},
      // 4:2:0 crops in pairs of samples: 13 x 8 macroblocks less 2 x 4 right, 2 x 4 bottom.
      {"BaselineCropped",
       h264_sps({.profile = 66,
                 .constraints = 0xC0,
                 .level = 13,
                 .width_mbs = 13,
                 .height_units = 8,
                 .crop = {0, 4, 0, 4}}),
       true, h264_want(200, 120, 66, 13)},
      {"MainLevel1b", h264_sps({.profile = 77, .level = 9}), true, h264_want(320, 240, 77, 9)},
      // 4:4:4 crops sample by sample; fields double the map units.
      {"High444Cropped",
       h264_sps({.profile = 244,
                 .chroma_format = 3,
                 .luma_depth = 2,
                 .chroma_depth = 2,
                 .crop = {1, 2, 3, 4}}),
       true, h264_want(317, 233, 244)},
      {"High444SeparatePlanesCropOne",
       h264_sps({.profile = 244, .chroma_format = 3, .separate_planes = 1, .crop = {1, 2, 3, 4}}),
       true, h264_want(317, 233, 244)},
      {"Monochrome", h264_sps({.chroma_format = 0, .crop = {1, 0, 1, 0}}), true,
       h264_want(319, 239)},
      {"FieldsCropInFourLines",
       h264_sps({.height_units = 9, .frame_mbs_only = 0, .crop = {0, 0, 0, 2}}), true,
       h264_want(320, 280)},
      {"ScalingLists", h264_sps({.scaling_lists = true}), true, h264_want(320, 240)},
      {"ScalingLists444", h264_sps({.profile = 244, .chroma_format = 3, .scaling_lists = true}),
       true, h264_want(320, 240, 244)},
      {"PocType1", h264_sps({.poc_type = 1, .poc_cycle = 3}), true, h264_want(320, 240)},
      {"PocType2", h264_sps({.poc_type = 2}), true, h264_want(320, 240)},
      {"EmulationPreventionTakenOut", emulated, true, h264_want(320, 240)},
      {"LargestValues",
       h264_sps({.profile = 110,
                 .level = 62,
                 .sps_id = 31,
                 .luma_depth = 6,
                 .chroma_depth = 6,
                 .log2_max_frame_num = 12,
                 .log2_max_poc_lsb = 12,
                 .max_ref_frames = 16,
                 .width_mbs = 1024,
                 .height_units = 1024}),
       true, h264_want(16384, 16384, 110, 62)},
      // After an access unit delimiter, with a three-byte start code.
      {"ThreeByteStartCodeLater",
       join({{0xAB, 0x00, 0x00, 0x01, 0x09, 0xF0}, Bytes(sps.begin() + 1, sps.end())}), true,
       h264_want(320, 240, 100, 30, 6)},
      // Not an SPS: each field out of its range.
      {"ForbiddenBit", h264_sps({.nal = 0xE7}), false, {}},
      {"NalRefIdc0", h264_sps({.nal = 0x07}), false, {}},
      {"OtherNalType", h264_sps({.nal = 0x68}), false, {}},
      {"Profile0", h264_sps({.profile = 0}), false, {}},
      {"Profile101", h264_sps({.profile = 101}), false, {}},
      {"Profile255", h264_sps({.profile = 255}), false, {}},
      {"ReservedZeroBit0", h264_sps({.constraints = 0x01}), false, {}},
      {"ReservedZeroBit1", h264_sps({.constraints = 0x02}), false, {}},
      {"Level0", h264_sps({.level = 0}), false, {}},
      {"Level14", h264_sps({.level = 14}), false, {}},
      {"Level63", h264_sps({.level = 63}), false, {}},
      {"SpsId32", h264_sps({.sps_id = 32}), false, {}},
      {"ChromaFormat4", h264_sps({.chroma_format = 4}), false, {}},
      {"LumaDepth15", h264_sps({.luma_depth = 7}), false, {}},
      {"ChromaDepth15", h264_sps({.chroma_depth = 7}), false, {}},
      {"Log2MaxFrameNum17", h264_sps({.log2_max_frame_num = 13}), false, {}},
      {"PocType3", h264_sps({.poc_type = 3}), false, {}},
      {"Log2MaxPocLsb17", h264_sps({.log2_max_poc_lsb = 13}), false, {}},
      {"PocCycle256", h264_sps({.poc_type = 1, .poc_cycle = 256}), false, {}},
      {"MaxRefFrames17", h264_sps({.max_ref_frames = 17}), false, {}},
      {"Width1025Mbs", h264_sps({.width_mbs = 1025}), false, {}},
      {"Height1025Units", h264_sps({.height_units = 1025}), false, {}},
      {"CroppedAway", h264_sps({.width_mbs = 1, .crop = {4, 4, 0, 0}}), false, {}},
      {"Empty", {}, false, {}},
  };
}

TEST(H264, TableOfSequenceParameterSets) {
  for (const CodecCase& c : h264_cases()) expect_codec(c, es::find_h264(c.bytes));
  // Makes sure that the unit used for the escape case really contains an escape. If the builder's
  // layout changed so that it no longer did, that case would pass without testing anything.
  ASSERT_TRUE(
      has_emulation_prevention(h264_sps({.poc_type = 1, .offset_for_non_ref_pic = 1 << 26})));
}

// Without its emulation prevention byte taken out, the SPS above reads otherwise.
TEST(H264, EmulationPreventionByteIsNotData) {
  // Same SPS as in the table, so that the only difference is the overwritten byte.
  Bytes b = h264_sps({.poc_type = 1, .offset_for_non_ref_pic = 1 << 26});
  for (std::size_t i = 6; i + 2 < b.size(); ++i) {
    // Changes the first escape only and stops there. The unit keeps its length, and the bits after
    // the escape are now read 8 positions late.
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 3) {
      b[i + 2] = 0x80;  // a byte > 3 after 00 00: data now, not an escape
      break;
    }
  }
  const std::optional<es::VideoCodecHeader> got = es::find_h264(b);
  // Either answer is fine: no SPS at all, or one with another size. Only the original 320 x 240
  // would show that the byte had been dropped regardless of its value.
  EXPECT_FALSE(got && got->width == 320 && got->height == 240);
}

// Cut bytes tell nothing below `must_fail_below`; else nothing, or what the whole tells (the
// size may be left out, when the header that gives it is cut).
template <class Find>
void expect_every_cut(const Bytes& whole, Find find, std::size_t must_fail_below) {
  // The result for the whole is the reference for every cut. It must be found and have a size, or
  // the loop below would have nothing to compare with.
  const std::optional<es::VideoCodecHeader> all = find(whole);
  ASSERT_TRUE(all);
  ASSERT_GT(all->width, 0);
  // Runs from no bytes at all to one byte short of the whole.
  for (std::size_t n = 0; n < whole.size(); ++n) {
    SCOPED_TRACE(n);
    const std::optional<es::VideoCodecHeader> got = find(cut(whole, n));
    // Below the limit a result would mean that the finder had answered from fields it could not
    // have read yet.
    if (n < must_fail_below) {
      ASSERT_FALSE(got);
    } else if (got) {
      ASSERT_EQ(got->offset, all->offset);
      ASSERT_EQ(got->profile, all->profile);
      ASSERT_EQ(got->level, all->level);
      // Both at 0 means the size is not known yet, which a cut may say. A size with only one of
      // them at 0 still goes on to the comparison and fails.
      if (got->width == 0 && got->height == 0) continue;
      ASSERT_EQ(got->width, all->width);
      ASSERT_EQ(got->height, all->height);
    }
  }
}

TEST(H264, EveryCut) {
  for (const Bytes& sps :
       {h264_sps({}), h264_sps({.profile = 244, .chroma_format = 3, .scaling_lists = true}),
        h264_sps({.profile = 66, .crop = {0, 4, 0, 4}})}) {
    // Each cut that loses two bytes or more must find nothing. Losing just the last byte is left
    // open, since that byte may hold little more than the stop bit.
    expect_every_cut(sps, es::find_h264, sps.size() - 1);
  }
}

// Facts to expect, changed from a base one field at a time.
es::Facts with_aspect(es::Facts f, int sar_num, int sar_den, int dar_num, int dar_den) {
  // Sample ratio first, then the display ratio. For a 320 x 240 picture, 64:45 gives 320 x 64 over
  // 240 x 45, which reduces to 256:135.
  f.sar_num = sar_num;
  f.sar_den = sar_den;
  f.dar_num = dar_num;
  f.dar_den = dar_den;
  return f;
}
// The rate must be given reduced, since numerator and denominator are compared separately.
es::Facts with_rate(es::Facts f, int num, int den) {
  f.frame_rate_num = num;
  f.frame_rate_den = den;
  return f;
}
// An empty string says that the order is not known from the bytes given, which is different from
// progressive.
es::Facts with_order(es::Facts f, const char* field_order) {
  f.field_order = field_order;
  return f;
}
// Also sets the bit depth, to 8 unless told otherwise. The HEVC rows have to pass 0, because their
// base facts have no bit depth.
es::Facts with_profile(es::Facts f, const char* profile, int bits = 8) {
  f.profile = profile;
  f.bits_per_raw_sample = bits;
  return f;
}

// The facts of SPSs, and of the units after them for the field order, beyond what x264 writes
// (video_facts_test has its streams): profiles ffprobe names by their constraint flags or
// only by number, the VUI's rarer fields, picture structures and order counts. The values
// are ffmpeg's reading of these fields; ffprobe gave them for x264's streams with the profile
// and the picture structures rewritten.
TEST(H264, FactsAsFfprobeGivesThem) {
  // The two PPSs differ only in the flag that gives slices a bottom field count. Rows that pass
  // deltas for count type 0 need the second one.
  const Bytes pps = h264_pps(0, 0, false);
  const Bytes pps_bottom = h264_pps(0, 0, true);
  // Base facts for the default SPS. A frame-only stream that does not announce picture structures
  // is already known to be progressive.
  const es::Facts high = {.width = 320,
                          .height = 240,
                          .profile = "High",
                          .level = 30,
                          .field_order = "progressive",
                          .bits_per_raw_sample = 8};
  // Interlaced: 320 x 256 (8 map units of two macroblock rows), picture structures sent.
  const H264Sps fields = {
      .height_units = 8, .frame_mbs_only = 0, .vui = H264Vui{.pic_struct_present = true}};
  // Same facts with another field order and 256 lines, the height of the interlaced SPS above.
  const auto field_order = [&](const char* order) {
    es::Facts f = with_order(high, order);
    f.height = 256;
    return f;
  };
  // Rates count fields, so 60000 ticks a second at 1001 a field give 30000/1001 frames. The limit
  // is 90000 frames a second: 180000/2 reaches it and is kept, 180002/2 passes it and is dropped.
  // A sample ratio of 1:321 would leave less than one sample of 320, while 1:320 leaves exactly
  // one.
  const struct {
    const char* name;
    Bytes bytes;
    es::Facts want;
  } cases[] = {
      // A frame-only stream without picture structures is progressive from its SPS alone.
      {"NoVui", join({h264_sps({}), pps}), high},
      {"AspectFromTheTable", join({h264_sps({.vui = H264Vui{.aspect_idc = 4}}), pps}),
       with_aspect(high, 16, 11, 64, 33)},
      {"ExtendedSar", join({h264_sps({.vui = H264Vui{.aspect_idc = 255, .sar = {64, 45}}}), pps}),
       with_aspect(high, 64, 45, 256, 135)},
      {"ExtendedSarOfZero",
       join({h264_sps({.vui = H264Vui{.aspect_idc = 255, .sar = {0, 1}}}), pps}), high},
      // Decoders drop a ratio that leaves less than one sample across or down.
      {"SarNarrowingThePictureAway",
       join({h264_sps({.vui = H264Vui{.aspect_idc = 255, .sar = {1, 321}}}), pps}), high},
      {"SarFlatteningThePictureAway",
       join({h264_sps({.vui = H264Vui{.aspect_idc = 255, .sar = {241, 1}}}), pps}), high},
      {"SarNarrowingToOneSample",
       join({h264_sps({.vui = H264Vui{.aspect_idc = 255, .sar = {1, 320}}}), pps}),
       with_aspect(high, 1, 320, 1, 240)},
      {"FrameRateFromTicksOfFields",
       join({h264_sps({.vui = H264Vui{.num_units_in_tick = 1001, .time_scale = 60000}}), pps}),
       with_rate(high, 30000, 1001)},
      {"TicksOfNoTime", join({h264_sps({.vui = H264Vui{.time_scale = 50}}), pps}), high},
      {"FasterThanTheClock",
       join({h264_sps({.vui = H264Vui{.num_units_in_tick = 1, .time_scale = 180002}}), pps}), high},
      {"AsFastAsTheClock",
       join({h264_sps({.vui = H264Vui{.num_units_in_tick = 1, .time_scale = 180000}}), pps}),
       with_rate(high, 90000, 1)},
      {"BitstreamRestriction",
       join({h264_sps({.vui = H264Vui{.aspect_idc = 1, .max_num_reorder_frames = 2}}), pps}),
       with_aspect(high, 1, 1, 4, 3)},
      // Decoders refuse such an SPS: none of its VUI's facts, nor the field order after them.
      {"ReservedAspectCode",
       join({h264_sps({.vui = H264Vui{.aspect_idc = 17, .num_units_in_tick = 1, .time_scale = 50}}),
             pps}),
       with_order(high, "")},
      {"SeventeenFramesToReorder",
       join({h264_sps({.vui = H264Vui{.aspect_idc = 1, .max_num_reorder_frames = 17}}), pps}),
       with_order(high, "")},
      // The unit's end not in the bytes: the VUI may be cut.
      {"VuiToTheEnd", h264_sps({.vui = H264Vui{.aspect_idc = 1}}), with_order(high, "")},
      {"Baseline", join({h264_sps({.profile = 66}), pps}), with_profile(high, "Baseline")},
      {"ConstrainedBaseline", join({h264_sps({.profile = 66, .constraints = 0x40}), pps}),
       with_profile(high, "Constrained Baseline")},
      {"Extended", join({h264_sps({.profile = 88}), pps}), with_profile(high, "Extended")},
      {"High10Intra", join({h264_sps({.profile = 110, .constraints = 0x10, .luma_depth = 2}), pps}),
       with_profile(high, "High 10 Intra", 10)},
      {"High444Intra",
       join({h264_sps({.profile = 244, .constraints = 0x10, .chroma_format = 3}), pps}),
       with_profile(high, "High 4:4:4 Intra")},
      {"High444Predictive",
       join({h264_sps({.profile = 244, .chroma_format = 3, .luma_depth = 6}), pps}),
       with_profile(high, "High 4:4:4 Predictive", 14)},
      {"Cavlc444", join({h264_sps({.profile = 44, .chroma_format = 3}), pps}),
       with_profile(high, "CAVLC 4:4:4")},
      {"MultiviewHigh", join({h264_sps({.profile = 118}), pps}),
       with_profile(high, "Multiview High")},
      {"StereoHigh", join({h264_sps({.profile = 128}), pps}), with_profile(high, "Stereo High")},
      {"ScalableBaselineByNumber", join({h264_sps({.profile = 83}), pps}),
       with_profile(high, "83")},
      // The first picture's timing message, after the PPS.
      {"TopThenBottomField",
       join({h264_sps(fields), pps, h264_pic_timing_sei(3), h264_slice({.field_pic = false})}),
       field_order("tt")},
      {"BottomThenTopField", join({h264_sps(fields), pps, h264_pic_timing_sei(4)}),
       field_order("bb")},
      {"TopBottomTop", join({h264_sps(fields), pps, h264_pic_timing_sei(5)}), field_order("tt")},
      {"Frame", join({h264_sps(fields), pps, h264_pic_timing_sei(0)}), field_order("progressive")},
      {"FrameDoubling", join({h264_sps(fields), pps, h264_pic_timing_sei(7)}),
       field_order("progressive")},
      {"TimingAfterTheCpbDelays",
       join({h264_sps({.height_units = 8,
                       .frame_mbs_only = 0,
                       .vui = H264Vui{.nal_hrd = true, .pic_struct_present = true}}),
             pps, h264_pic_timing_sei(4, true)}),
       field_order("bb")},
      // A field: its order is that of the pair, told by the next picture.
      {"OneField",
       join({h264_sps(fields), pps, h264_pic_timing_sei(1), h264_slice({.field_pic = true})}),
       field_order("")},
      {"TimingCut", join({h264_sps(fields), pps, cut(h264_pic_timing_sei(3), 26)}),
       field_order("")},
      // Without a timing message (or with a reserved one, which decoders drop), the slice's
      // picture order counts: the bottom field counted later is top field first.
      {"ReservedStructureThenCounts",
       join({h264_sps(fields), pps_bottom, h264_pic_timing_sei(9),
             h264_slice({.field_pic = false, .deltas = {1}})}),
       field_order("tt")},
      {"BottomCountedFirst",
       join({h264_sps(fields), pps_bottom, h264_slice({.field_pic = false, .deltas = {-1}})}),
       field_order("bb")},
      {"CountedAlike",
       join({h264_sps(fields), pps_bottom, h264_slice({.field_pic = false, .deltas = {0}})}),
       field_order("progressive")},
      {"NoBottomCount", join({h264_sps(fields), pps, h264_slice({.field_pic = false})}),
       field_order("progressive")},
      {"FieldSlice",
       join({h264_sps(fields), pps_bottom, h264_slice({.field_pic = true, .deltas = {1}})}),
       field_order("")},
      {"PpsOfAnotherSps",
       join({h264_sps(fields), h264_pps(0, 1, true),
             h264_slice({.field_pic = false, .deltas = {1}})}),
       field_order("")},
      {"NonIdrSlice",
       join({h264_sps(fields), pps_bottom,
             h264_slice({.nal = 0x41, .field_pic = false, .deltas = {1}})}),
       field_order("tt")},
      // Type 1: the SPS's offset_for_top_to_bottom_field (-3 here) and the slice's delta.
      {"CountType1",
       join({h264_sps({.poc_type = 1,
                       .height_units = 8,
                       .frame_mbs_only = 0,
                       .vui = H264Vui{.pic_struct_present = true}}),
             pps, h264_slice({.field_pic = false, .poc_lsb = false, .deltas = {0}})}),
       field_order("bb")},
      {"CountType2",
       join({h264_sps({.poc_type = 2,
                       .height_units = 8,
                       .frame_mbs_only = 0,
                       .vui = H264Vui{.pic_struct_present = true}}),
             pps, h264_slice({.field_pic = false, .poc_lsb = false})}),
       field_order("progressive")},
      // A frame-only stream with picture structures (soft telecine) goes by them too.
      {"FrameOnlyTopBottomTop",
       join({h264_sps({.vui = H264Vui{.pic_struct_present = true}}), pps, h264_pic_timing_sei(5)}),
       with_order(high, "tt")},
      {"FrameOnlyFieldStructure",
       join({h264_sps({.vui = H264Vui{.pic_struct_present = true}}), pps, h264_pic_timing_sei(2)}),
       high},
      {"NothingAfterThePps", join({h264_sps(fields), pps}), field_order("")},
  };
  // Each row must at least find the SPS, even where its VUI is refused, since size, profile and
  // level are still expected then.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<es::VideoCodecHeader> got = es::find_h264(c.bytes);
    ASSERT_TRUE(got);
    expect_video_facts(got->facts, c.want);
  }
}

// Profile, tier and level, a block that VPS and SPS have in common. Both builders also take the
// number of sub-layers from here, so the two cannot get out of step with the block's own contents.
struct HevcPtl {
  int profile_space = 0;
  int profile = 1;
  // Flag number i is bit 31 - i. So 0x08000000 is flag 4, 0x00100000 is flag 11 and 0x80000000 is
  // flag 0. When the profile itself is 0, these flags are what can still name one.
  std::uint32_t compatibility = 0x60000000;  // flags 1 and 2
  // Thirty times the level: 60 is level 2 and 153 is level 5.1.
  int level = 60;
  std::vector<std::pair<bool, bool>>
      sub_layers;  // profile, level present; max_sub_layers_minus1 of them
};

// profile_space(2) tier(1) profile_idc(5) compatibility(32) source(4) constraints(43) inbld(1)
// level_idc(8) [sub_layer_profile_present(1) sub_layer_level_present(1)].. [reserved(2)..]
// [sub-layer profile(88)] [sub-layer level(8)]..
void put_ptl(RbspWriter& w, const HevcPtl& p) {
  // The general part takes 96 bits, or 12 bytes. The limits in the HEVC cut test count on that
  // length.
  w.put(static_cast<std::uint64_t>(p.profile_space), 2).put(0, 1);
  w.put(static_cast<std::uint64_t>(p.profile), 5).put(p.compatibility, 32);
  w.put(0b1001, 4).put(0, 43).put(0, 1).put(static_cast<std::uint64_t>(p.level), 8);
  // The flags of all sub-layers come first and their data after, hence the two loops over the same
  // list.
  for (const auto& [profile, level] : p.sub_layers) w.put(profile, 1).put(level, 1);
  // Pads the flags to eight pairs, but only when there is a sub-layer at all. Three sub-layers
  // take 6 bits of flags and 10 of padding, so the flags always end 16 bits on.
  if (!p.sub_layers.empty()) w.put(0, static_cast<int>(2 * (8 - p.sub_layers.size())));
  for (const auto& [profile, level] : p.sub_layers) {
    if (profile) w.put(0x1234, 16).put(0, 64).put(0x55, 8);  // 88 bits
    // A level has 8 bits and may be there without a profile, so each sub-layer adds 0, 8, 88 or 96
    // bits.
    if (level) w.put(0x3C, 8);
  }
}

// forbidden(1) type(6) layer_id(6) temporal_id_plus1(3)
Bytes hevc_nal_header(int type, int layer = 0, int temporal_id_plus1 = 1, int forbidden = 0) {
  // The layer id is split: its highest bit ends the first byte and the other five start the
  // second. Layer 32 thus changes only the first byte and layer 1 only the second, which is why
  // both are tested. A plain SPS, type 33, gets 0x42 0x01.
  return {static_cast<std::uint8_t>(forbidden << 7 | type << 1 | layer >> 5),
          static_cast<std::uint8_t>((layer & 31) << 3 | temporal_id_plus1)};
}

using Ticks = std::pair<std::uint32_t, std::uint32_t>;  // num_units_in_tick, time_scale

// Fields of a video parameter set. The defaults are valid; reserved, layer, temporal_id_plus1 and
// forbidden exist so that single rows can break them.
struct HevcVps {
  int id = 0;
  int reserved = 0xFFFF;
  HevcPtl ptl;
  int layer = 0;
  int temporal_id_plus1 = 1;
  int forbidden = 0;
  // Stored less one: 4 means 5 pictures. The value 16 means 17, one more than a decoder accepts.
  int max_dec_pic_buffering_minus1 = 4;
  // Sent whenever it is set, zeros included. This differs from H264Vui, where two zeros mean that
  // no timing is sent.
  std::optional<Ticks> timing;
};

// vps_id(4) internal(1) available(1) max_layers-1(6) max_sub_layers-1(3) nesting(1)
// reserved(16) profile_tier_level sub_layer_ordering_info_present(1) [3 ue].. max_layer_id(6)
// num_layer_sets-1 ue timing_info_present(1) [num_units_in_tick(32) time_scale(32)
// poc_proportional(1) num_hrd ue] extension(1)
Bytes hevc_vps(const HevcVps& v) {
  RbspWriter w;
  w.put(static_cast<std::uint64_t>(v.id), 4).put(3, 2).put(0, 6);
  // The number of extra sub-layers is also the stored maximum less one. Seven still fits into the
  // 3 bits but is not allowed, and the SPS table has a row for that.
  w.put(v.ptl.sub_layers.size(), 3).put(1, 1);
  w.put(static_cast<std::uint64_t>(v.reserved), 16);
  put_ptl(w, v.ptl);
  w.put(1, 1);
  // One set for each sub-layer and one for the highest layer, therefore the loop includes the size
  // itself. An empty list gives one set.
  for (std::size_t i = 0; i <= v.ptl.sub_layers.size(); ++i) {
    w.ue(static_cast<std::uint64_t>(v.max_dec_pic_buffering_minus1)).ue(2).ue(0);
  }
  w.put(0, 6).ue(0).put(v.timing ? 1 : 0, 1);
  // Ticks and time scale, then two fields that end the timing. A tick of 0 is written like any
  // other.
  if (v.timing) w.put(v.timing->first, 32).put(v.timing->second, 32).put(0, 1).ue(0);
  w.put(0, 1);
  return nal_unit(hevc_nal_header(32, v.layer, v.temporal_id_plus1, v.forbidden), w.finish());
}

// vui_parameters() of an HEVC SPS, with a video signal type, chroma locations and a default
// display window always, up to its timing.
struct HevcVui {
  // The defaults send neither an aspect ratio nor timing, so an SPS with this VUI adds no facts
  // unless a row asks for them.
  int aspect_idc = -1;               // -1: aspect_ratio_info_present_flag 0
  std::pair<int, int> sar = {0, 0};  // aspect_idc 255
  bool frame_field_info = false;     // and field_seq_flag
  std::optional<Ticks> timing;
};

// The SPS's fields after its bit depths, through its VUI: reference picture sets (two when
// `inter_rps`, the second predicted from the first), `scaling_lists` and `long_term` pictures
// when asked for, PCM samples always.
struct HevcSpsRest {
  // The flags put optional blocks in front of the VUI. A parser must step over them exactly, bit
  // by bit, or its aspect ratio and timing will be wrong.
  bool scaling_lists = false;
  bool inter_rps = false;
  bool long_term = false;
  HevcVui vui;
};

void put_sps_rest(RbspWriter& w, const HevcSpsRest& r, std::size_t sub_layers) {
  // The stored 4 makes picture order counts 8 bits long. The long-term pictures below are written
  // with that width.
  w.ue(4).put(1, 1);  // log2_max_pic_order_cnt_lsb_minus4, sub_layer_ordering_info_present
  // One set more than there are sub-layers, as in the VPS.
  for (std::size_t i = 0; i <= sub_layers; ++i) w.ue(4).ue(2).ue(0);
  w.ue(0).ue(3).ue(0).ue(3).ue(1).ue(1);  // block sizes, transform hierarchy depths
  w.put(r.scaling_lists ? 1 : 0, 1);
  if (r.scaling_lists) {
    w.put(1, 1);  // sps_scaling_list_data_present_flag
    for (int size = 0; size < 4; ++size) {
      // The largest size has only the matrices 0 and 3, so its step is 3. That makes 6 + 6 + 6 + 2
      // = 20 lists in all.
      for (int matrix = 0; matrix < 6; matrix += size == 3 ? 3 : 1) {
        const bool sent = matrix == 0;  // the first of each size sent, the others predicted
        w.put(sent ? 1 : 0, 1);
        if (!sent) {
          // A list that is not sent names the one it is copied from by its distance. A distance of
          // 1 points to the previous list of the same size.
          w.ue(1);
          continue;
        }
        // Only the two larger sizes send a separate first coefficient. It is stored less 8, so
        // this one is 16.
        if (size > 1) w.se(8);
        // The deltas repeat as -1, 0, 1 and add up to zero, so the coefficients stay close to
        // their start and never get to 0. The smallest size has 16 of them and the others 64.
        for (int i = 0; i < (size == 0 ? 16 : 64); ++i) w.se(i % 3 - 1);
      }
    }
  }
  w.put(1, 1).put(1, 1);                                  // amp, sample_adaptive_offset
  w.put(1, 1).put(7, 4).put(7, 4).ue(0).ue(1).put(1, 1);  // PCM
  // The number of reference picture sets that follow. It has to match what the next lines write.
  w.ue(r.inter_rps ? 2 : 1);
  // The first set has no prediction flag, since there is nothing before it to predict from. Its
  // three pictures decide how many entries the predicted set has.
  w.ue(2).ue(1).ue(0).put(1, 1).ue(1).put(1, 1).ue(0).put(0, 1);  // 2 before, 1 after
  if (r.inter_rps) {
    w.put(1, 1).put(0, 1).ue(0);  // predicted, delta_rps_sign, abs_delta_rps_minus1
    // used_by_curr_pic_flag for each of the 3 + 1 pictures, use_delta_flag after a 0
    for (int j = 0; j <= 3; ++j) {
      // Covers the three forms an entry can take: picture 0 is unused but keeps its delta, picture
      // 2 is unused and dropped, and 1 and 3 are used and have no second flag.
      w.put(j % 2, 1);
      if (j % 2 == 0) w.put(j == 0 ? 1 : 0, 1);
    }
  }
  w.put(r.long_term ? 1 : 0, 1);
  // Two pictures, each with an 8-bit count and a flag. The width follows from the 4 + 4 bits
  // chosen at the top of this function.
  if (r.long_term) w.ue(2).put(5, 8).put(1, 1).put(9, 8).put(0, 1);
  w.put(1, 1).put(1, 1).put(1, 1);  // temporal_mvp, strong_intra_smoothing, vui_present
  const HevcVui& v = r.vui;
  w.put(v.aspect_idc >= 0 ? 1 : 0, 1);
  // As in H.264, code 255 is followed by two 16-bit numbers and the other codes by nothing.
  if (v.aspect_idc >= 0) w.put(static_cast<std::uint64_t>(v.aspect_idc), 8);
  if (v.aspect_idc == 255) {
    w.put(static_cast<std::uint64_t>(v.sar.first), 16)
        .put(static_cast<std::uint64_t>(v.sar.second), 16);
  }
  w.put(0, 1).put(1, 1).put(5, 3).put(0, 1).put(1, 1).put(0x010101, 24);  // overscan, signal
  w.put(1, 1).ue(0).ue(0);                                                // chroma locations
  // One flag sets both field_seq and frame_field_info. The second one tells that timing messages
  // carry a picture structure.
  w.put(0, 1).put(v.frame_field_info ? 1 : 0, 1).put(v.frame_field_info ? 1 : 0, 1);
  // A window that is always sent. Its offsets must be stepped over and must not change the
  // reported size, as the facts expected are still 320 x 240.
  w.put(1, 1).ue(0).ue(0).ue(2).ue(2);  // default display window
  w.put(v.timing ? 1 : 0, 1);
  // The two zero bits say that counts are not proportional to time and that no buffer parameters
  // follow.
  if (v.timing) w.put(v.timing->first, 32).put(v.timing->second, 32).put(0, 1).put(0, 1);
  w.put(0, 1).put(0, 1);  // bitstream_restriction, sps_extension
}

// Width and height are samples before the conformance window is taken off, and the window counts
// in chroma units. Left without rest, the unit is too short for a real SPS but has everything up
// to the size and bit depths.
struct HevcSps {
  int vps_id = 0;
  HevcPtl ptl;
  int sps_id = 0;
  int chroma_format = 1;
  int separate_planes = 0;
  int width = 320;
  int height = 240;
  std::vector<int> window;  // left, right, top, bottom; empty: conformance_window_flag 0
  int layer = 0;
  int temporal_id_plus1 = 1;
  std::optional<HevcSpsRest> rest;  // none: the unit ends after the bit depths
};

// vps_id(4) max_sub_layers-1(3) nesting(1) profile_tier_level sps_id ue chroma_format_idc ue
// [separate(1)] width ue height ue conformance_window(1) [4 ue] bit_depth ue ue [the rest]
Bytes hevc_sps(const HevcSps& s) {
  RbspWriter w;
  // The sub-layer count stands in front of the block it describes, so both are taken from the same
  // list.
  w.put(static_cast<std::uint64_t>(s.vps_id), 4).put(s.ptl.sub_layers.size(), 3).put(1, 1);
  put_ptl(w, s.ptl);
  w.ue(static_cast<std::uint64_t>(s.sps_id)).ue(static_cast<std::uint64_t>(s.chroma_format));
  // As in H.264, the separate planes flag is there only for 4:4:4.
  if (s.chroma_format == 3) w.put(static_cast<std::uint64_t>(s.separate_planes), 1);
  w.ue(static_cast<std::uint64_t>(s.width)).ue(static_cast<std::uint64_t>(s.height));
  w.put(s.window.empty() ? 0 : 1, 1);
  for (const int v : s.window) w.ue(static_cast<std::uint64_t>(v));
  w.ue(0).ue(0);  // bit depths
  // The sub-layer count goes along, because the ordering information has one set for each layer.
  if (s.rest) put_sps_rest(w, *s.rest, s.ptl.sub_layers.size());
  return nal_unit(hevc_nal_header(33, s.layer, s.temporal_id_plus1), w.finish());
}

// A prefix SEI unit with a picture timing message: pic_struct(4) source_scan_type(2)
// duplicate_flag(1), a zero bit.
Bytes hevc_pic_timing_sei(int pic_struct) {
  // Message type 1, length 1, the body and the stop bit. The structure 12 gives a body of 0xC4. No
  // buffer delays precede it, since the VUI written here never announces any.
  return nal_unit(hevc_nal_header(39),
                  {0x01, 0x01, static_cast<std::uint8_t>(pic_struct << 4 | 1 << 2), 0x80});
}

es::VideoCodecHeader hevc_want(int width, int height, int profile = 1, int level = 60,
                               std::size_t offset = 1) {
  return {.codec = es::VideoCodec::hevc,
          .offset = offset,
          .profile = profile,
          .level = level,
          .width = width,
          .height = height};
}

// A VPS alone names the codec, profile and level but no size, so it counts as found with 0 x 0.
// The windows work out as 200 - 2 x 2 = 196 by 120 - 2 x 2 = 116 in 4:2:0, and as 320 - 2 x 2 =
// 316 by 240 - 2 = 238 in 4:2:2. WindowTakesAll removes (80 + 80) x 2 = 320, the whole width.
std::vector<CodecCase> hevc_cases() {
  const Bytes vps = hevc_vps({});
  return {
      {"VpsThenSps", join({vps, hevc_sps({})}), true, hevc_want(320, 240)},
      {"SpsAlone", hevc_sps({}), true, hevc_want(320, 240)},
      {"VpsAloneHasNoSize", vps, true, hevc_want(0, 0)},
      {"VpsThenBadSpsThenSps", join({vps, hevc_sps({.width = 0}), hevc_sps({.width = 64})}), true,
       hevc_want(64, 240)},
      // 4:2:0 windows count in pairs of samples, 4:2:2 in pairs across only, 4:4:4 and
      // separate planes in samples.
      {"Window420", hevc_sps({.width = 200, .height = 120, .window = {0, 2, 0, 2}}), true,
       hevc_want(196, 116)},
      {"Window422", hevc_sps({.chroma_format = 2, .window = {1, 1, 1, 1}}), true,
       hevc_want(316, 238)},
      {"Window444", hevc_sps({.chroma_format = 3, .window = {1, 1, 1, 1}}), true,
       hevc_want(318, 238)},
      {"WindowSeparatePlanes",
       hevc_sps({.chroma_format = 3, .separate_planes = 1, .window = {1, 0, 0, 1}}), true,
       hevc_want(319, 239)},
      {"Main10Level51", hevc_sps({.ptl = {.profile = 2, .level = 153}}), true,
       hevc_want(320, 240, 2, 153)},
      {"ProfileByCompatibilityFlag", hevc_sps({.ptl = {.profile = 0, .compatibility = 0x00100000}}),
       true, hevc_want(320, 240, 0)},
      {"ScreenContentProfile11", hevc_sps({.ptl = {.profile = 11, .compatibility = 0}}), true,
       hevc_want(320, 240, 11)},
      {"SubLayers",
       join({hevc_vps({.ptl = {.sub_layers = {{true, true}, {false, true}, {true, false}}}}),
             hevc_sps({.ptl = {.sub_layers = {{true, true}, {false, true}, {true, false}}}})}),
       true, hevc_want(320, 240)},
      {"SixSubLayers",
       hevc_sps({.ptl = {.sub_layers = {{true, true},
                                        {true, true},
                                        {true, true},
                                        {true, true},
                                        {true, true},
                                        {true, true}}}}),
       true, hevc_want(320, 240)},
      {"VpsReserved", hevc_vps({.reserved = 0xFFFE}), false, {}},
      {"VpsForbiddenBit", hevc_vps({.forbidden = 1}), false, {}},
      {"VpsLayer1", hevc_vps({.layer = 1}), false, {}},
      {"VpsLayer32", hevc_vps({.layer = 32}), false, {}},
      {"VpsTemporalIdPlus1Is0", hevc_vps({.temporal_id_plus1 = 0}), false, {}},
      {"VpsTemporalId1", hevc_vps({.temporal_id_plus1 = 2}), false, {}},
      {"SpsLayer1", hevc_sps({.layer = 1}), false, {}},
      {"SpsTemporalId1", hevc_sps({.temporal_id_plus1 = 2}), false, {}},
      {"ProfileSpace1", hevc_sps({.ptl = {.profile_space = 1}}), false, {}},
      {"Profile0NoFlags", hevc_sps({.ptl = {.profile = 0, .compatibility = 0}}), false, {}},
      {"Profile0OnlyFlag0",
       hevc_sps({.ptl = {.profile = 0, .compatibility = 0x80000000}}),
       false,
       {}},
      {"Profile12NoFlags", hevc_sps({.ptl = {.profile = 12, .compatibility = 0}}), false, {}},
      {"Level0", hevc_sps({.ptl = {.level = 0}}), false, {}},
      {"Level61", hevc_sps({.ptl = {.level = 61}}), false, {}},
      {"Level255", hevc_vps({.ptl = {.level = 255}}), false, {}},
      {"SevenSubLayers",
       hevc_sps({.ptl = {.sub_layers = {{false, false},
                                        {false, false},
                                        {false, false},
                                        {false, false},
                                        {false, false},
                                        {false, false},
                                        {false, false}}}}),
       false,
       {}},
      {"SpsId16", hevc_sps({.sps_id = 16}), false, {}},
      {"ChromaFormat4", hevc_sps({.chroma_format = 4}), false, {}},
      {"Width0", hevc_sps({.width = 0}), false, {}},
      {"HeightNotAMultipleOf8", hevc_sps({.height = 244}), false, {}},
      {"Width16896", hevc_sps({.width = 16896}), false, {}},
      {"WindowTakesAll", hevc_sps({.window = {80, 80, 0, 0}}), false, {}},
      {"Empty", {}, false, {}},
  };
}

// The names of the rejected rows say which field breaks them. The rest of each unit stays valid,
// so a refusal can be laid to that field.
TEST(Hevc, TableOfParameterSets) {
  for (const CodecCase& c : hevc_cases()) expect_codec(c, es::find_hevc(c.bytes));
}

// The facts of VPSs and SPSs beyond what x265 writes (video_facts_test has its streams): the
// profile by the compatibility flags or by number, the VUI's aspect ratios after the SPS's
// rarer fields, the VPS's timing before the VUI's, every field structure. The values are
// ffmpeg's reading of these fields; ffprobe gave them for x265's streams with the profile and
// the picture structures rewritten.
TEST(Hevc, FactsAsFfprobeGivesThem) {
  const Bytes aud = nal_unit(hevc_nal_header(35), {0x50});  // a unit after, to end the SPS
  // Puts the given VUI into an SPS. It replaces rest altogether, so rows that need scaling lists
  // or long-term pictures call hevc_sps themselves.
  const auto sps = [](HevcVui vui, HevcSps s = {}) {
    s.rest = HevcSpsRest{.vui = vui};
    return hevc_sps(s);
  };
  // Announces picture structures. Without it the same timing message must be ignored, which the
  // row NoStructureInTheTiming checks.
  const HevcVui fields = {.frame_field_info = true};
  // Unlike the H.264 base facts, these have neither a field order nor a bit depth.
  const es::Facts main = {.width = 320, .height = 240, .profile = "Main", .level = 60};
  // Timing in the VPS wins over that in the SPS, even when it is 0/0 and gives no rate. A refused
  // VPS also leaves the rate unknown instead of handing over to the SPS, while a VPS with another
  // id, or without timing, does let the SPS's 25 through.
  const struct {
    const char* name;
    Bytes bytes;
    es::Facts want;
  } cases[] = {
      {"VuiToTheEnd", sps({.aspect_idc = 1}), main},
      {"AspectFromTheTable", join({sps({.aspect_idc = 4}), aud}),
       with_aspect(main, 16, 11, 64, 33)},
      {"ExtendedSar", join({sps({.aspect_idc = 255, .sar = {64, 45}}), aud}),
       with_aspect(main, 64, 45, 256, 135)},
      // Decoders pass over a reserved code and go on.
      {"ReservedAspectCode", join({sps({.aspect_idc = 17, .timing = Ticks{1, 25}}), aud}),
       with_rate(main, 25, 1)},
      {"AfterScalingListsLongTermPicturesAndPredictedSets",
       join({hevc_sps({.rest = HevcSpsRest{.scaling_lists = true,
                                           .inter_rps = true,
                                           .long_term = true,
                                           .vui = {.aspect_idc = 1}}}),
             aud}),
       with_aspect(main, 1, 1, 4, 3)},
      {"AfterSubLayers",
       join({hevc_sps({.ptl = {.sub_layers = {{true, true}, {false, false}}},
                       .rest = HevcSpsRest{.vui = {.aspect_idc = 1}}}),
             aud}),
       with_aspect(main, 1, 1, 4, 3)},
      {"VuiTiming", join({sps({.timing = Ticks{1001, 30000}}), aud}), with_rate(main, 30000, 1001)},
      {"VpsTimingFirst",
       join({hevc_vps({.timing = Ticks{1, 50}}), sps({.timing = Ticks{1, 25}}), aud}),
       with_rate(main, 50, 1)},
      {"VpsWithoutTiming", join({hevc_vps({}), sps({.timing = Ticks{1, 25}}), aud}),
       with_rate(main, 25, 1)},
      {"VpsTimingOfZeros",
       join({hevc_vps({.timing = Ticks{0, 0}}), sps({.timing = Ticks{1, 25}}), aud}), main},
      // Decoders refuse a VPS that keeps more than 16 pictures: its timing is not known.
      {"VpsRefused",
       join({hevc_vps({.max_dec_pic_buffering_minus1 = 16, .timing = Ticks{1, 50}}),
             sps({.timing = Ticks{1, 25}}), aud}),
       main},
      {"VpsOfAnotherId",
       join({hevc_vps({.id = 1, .timing = Ticks{1, 50}}), sps({.timing = Ticks{1, 25}}), aud}),
       with_rate(main, 25, 1)},
      {"ProfileByTheCompatibilityFlag",
       join({sps({}, {.ptl = {.profile = 0, .compatibility = 0x08000000}}), aud}),
       with_profile(main, "Rext", 0)},
      {"ProfileByTheFirstCompatibilityFlag",
       join({sps({}, {.ptl = {.profile = 0, .compatibility = 0x60000000}}), aud}), main},
      {"MainStillPicture", join({sps({}, {.ptl = {.profile = 3}}), aud}),
       with_profile(main, "Main Still Picture", 0)},
      {"ScreenContentByNumber", join({sps({}, {.ptl = {.profile = 9}}), aud}),
       with_profile(main, "9", 0)},
      // ffmpeg takes the first picture's structure for the field order: a top field reads
      // progressive, a bottom field tt; a frame tells nothing (the pictures after do).
      {"TopField", join({sps(fields), aud, hevc_pic_timing_sei(1)}),
       with_order(main, "progressive")},
      {"BottomField", join({sps(fields), aud, hevc_pic_timing_sei(2)}), with_order(main, "tt")},
      {"TopFieldPairedWithTheNext", join({sps(fields), hevc_pic_timing_sei(9)}),
       with_order(main, "progressive")},
      {"BottomFieldPairedWithThePrevious", join({sps(fields), hevc_pic_timing_sei(12)}),
       with_order(main, "tt")},
      {"Frame", join({sps(fields), hevc_pic_timing_sei(0)}), main},
      {"FrameDoubling", join({sps(fields), hevc_pic_timing_sei(7)}), main},
      {"NoStructureInTheTiming", join({sps({}), hevc_pic_timing_sei(2)}), main},
      {"TimingAfterTheFirstPicture",
       join({sps(fields), nal_unit(hevc_nal_header(1), {0xAF, 0x80}), hevc_pic_timing_sei(2)}),
       main},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<es::VideoCodecHeader> got = es::find_hevc(c.bytes);
    ASSERT_TRUE(got);
    expect_video_facts(got->facts, c.want);
  }
}

// video_facts takes the timing of the VPS the SPS names, of those before it.
TEST(Hevc, VideoFactsTakeTheTimingOfTheVpsNamed) {
  const Bytes aud = nal_unit(hevc_nal_header(35), {0x50});
  // Two VPSs with different rates before the SPS, so that taking the first or the last one without
  // looking at its id gives a wrong rate in one of the cases.
  const Bytes sets = join(
      {hevc_vps({.id = 0, .timing = Ticks{1, 50}}), hevc_vps({.id = 1, .timing = Ticks{1, 30}})});
  // No VPS has the id 2, so that case falls back on the SPS's own timing of 25.
  const std::pair<int, int> cases[] = {{0, 50}, {1, 30}, {2, 25}};  // vps_id, frames a second
  for (const auto& [vps_id, rate] : cases) {
    SCOPED_TRACE(vps_id);
    const HevcSpsRest rest = {.vui = {.timing = Ticks{1, 25}}};
    const Bytes bytes = join({sets, hevc_sps({.vps_id = vps_id, .rest = rest}), aud});
    // Called with the codec given, unlike the other tests, which go through the finder.
    const std::optional<es::Facts> got = es::video_facts(es::Codec::hevc, bytes);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->frame_rate_num, rate);
    EXPECT_EQ(got->frame_rate_den, 1);
  }
}

TEST(Hevc, EveryCut) {
  // The limit comes from the same SPS without a window, which is a little shorter. From there on a
  // cut may find nothing or must agree with the whole.
  expect_every_cut(hevc_sps({.window = {1, 1, 1, 1}}), es::find_hevc, hevc_sps({}).size() - 1);
  const Bytes vps = hevc_vps({});
  // The VPS counts once its profile_tier_level is in: 2 + 4 + 12 + 2 bytes after the start code.
  expect_every_cut(join({vps, hevc_sps({})}), es::find_hevc, 4 + 2 + 4 + 12);
}

// Fields of an MPEG-4 video object layer. The defaults are a valid 176 x 144 rectangular layer
// without optional parts, and the markers are fields of their own so that a row can clear one at a
// time.
struct Vol {
  int code = 0x20;
  int type = 1;              // video_object_type_indication
  std::optional<int> verid;  // is_object_layer_identifier
  int aspect = 1;
  std::pair<int, int> par = {12, 11};  // aspect 15
  bool control = false;                // vol_control_parameters
  int chroma_format = 1;
  bool vbv = false;
  int vbv_marker = 1;  // the one after the third field
  int shape = 0;
  int marker1 = 1;  // before vop_time_increment_resolution
  // Ticks in a second. A frame rate can be told only together with a fixed increment: 30000 ticks
  // with 1001 a picture is 30000/1001.
  int resolution = 25;
  int marker2 = 1;
  std::optional<int> fixed_increment;  // fixed_vop_rate
  int size_marker = 1;                 // the middle one of the size's three
  int width = 176;
  int height = 144;
};

// 00 00 01 20..2f | random_accessible(1) type(8) is_identifier(1) [verid(4) priority(3)]
// aspect(4) [par(8+8)] control(1) [chroma(2) low_delay(1) vbv(1) [79 bits]] shape(2) 1
// resolution(16) 1 fixed(1) [increment] [1 width(13) 1 height(13) 1] ...
Bytes vol(const Vol& v) {
  RbspWriter w;
  // The first bit belongs to random access and is left at 0. The last one says whether the version
  // and priority follow.
  w.put(0, 1).put(static_cast<std::uint64_t>(v.type), 8).put(v.verid ? 1 : 0, 1);
  if (v.verid) w.put(static_cast<std::uint64_t>(*v.verid), 4).put(1, 3);
  w.put(static_cast<std::uint64_t>(v.aspect), 4);
  if (v.aspect == 15)
    w.put(static_cast<std::uint64_t>(v.par.first), 8)
        .put(static_cast<std::uint64_t>(v.par.second), 8);
  w.put(v.control ? 1 : 0, 1);
  if (v.control) {
    // A set control flag brings the chroma format and the low delay bit, and another flag decides
    // on the buffer fields. Chroma format 1 is the only value that the accepted rows use.
    w.put(static_cast<std::uint64_t>(v.chroma_format), 2).put(1, 1).put(v.vbv ? 1 : 0, 1);
    if (v.vbv) {
      w.put(100, 15).put(1, 1).put(0, 15).put(1, 1).put(20, 15);
      // The marker in the middle of the buffer fields. Clearing it must make the layer invalid,
      // which shows that the parser checks these bits and does not merely skip 79 of them.
      w.put(static_cast<std::uint64_t>(v.vbv_marker), 1);
      w.put(0, 3).put(5, 11).put(1, 1).put(0, 15).put(1, 1);
    }
  }
  w.put(static_cast<std::uint64_t>(v.shape), 2);
  // A grayscale shape has four more bits, but only from version 2 on. A layer without a version
  // counts as version 1.
  if (v.shape == 3 && v.verid && *v.verid != 1) w.put(0, 4);
  w.put(static_cast<std::uint64_t>(v.marker1), 1).put(static_cast<std::uint64_t>(v.resolution), 16);
  w.put(static_cast<std::uint64_t>(v.marker2), 1).put(v.fixed_increment ? 1 : 0, 1);
  if (v.fixed_increment) {
    // The loop needs a resolution of at least 1: with 0 it would shift -1, which never becomes 0.
    // The row with resolution 0 sends no fixed increment and so does not come here.
    int bits = 1;  // those of resolution - 1 (at least one): 5 for 25
    while (((v.resolution - 1) >> bits) != 0) ++bits;
    // The width depends on the resolution, 15 bits for 30000. A parser that gets it wrong will
    // find the size fields shifted.
    w.put(static_cast<std::uint64_t>(*v.fixed_increment), bits);
  }
  // Only a rectangular layer has a size. Other shapes are found with 0 x 0.
  if (v.shape == 0) {
    w.put(1, 1)
        .put(static_cast<std::uint64_t>(v.width), 13)
        .put(static_cast<std::uint64_t>(v.size_marker), 1);
    w.put(static_cast<std::uint64_t>(v.height), 13).put(1, 1);
  }
  w.put(0, 1).put(0, 1);  // interlaced, obmc_disable
  // No escape bytes here: MPEG-4 visual keeps start codes out by marker bits. The start code has
  // three bytes, so a layer at the front is at offset 0, not 1.
  return join({{0x00, 0x00, 0x01, static_cast<std::uint8_t>(v.code)}, w.finish()});
}

// The upper four bits are the profile and the lower four the level: 0xF5 is expected as 15 and 5.
// The facts tests turn the same byte into a profile name.
Bytes vos(int profile_and_level) {
  return {0x00, 0x00, 0x01, 0xB0, static_cast<std::uint8_t>(profile_and_level)};
}
// visual_object: is_identifier(1)=0 type(4)=1 (video) video_signal_type(1)=0, then
// video_object 00 00 01 00
const Bytes kVisualObject = {0x00, 0x00, 0x01, 0xB5, 0x08, 0x00, 0x00, 0x01, 0x00};
// The start code of a coded picture and two bytes of its header. A layer that has no visual object
// sequence before it is accepted only when this follows.
const Bytes kVop = {0x00, 0x00, 0x01, 0xB6, 0x10, 0x60};

// Profile and level default to 0, the values expected when no sequence header has given them.
es::VideoCodecHeader m4v_want(int width, int height, int profile = 0, int level = 0,
                              std::size_t offset = 0) {
  return {.codec = es::VideoCodec::mpeg4_visual,
          .offset = offset,
          .profile = profile,
          .level = level,
          .width = width,
          .height = height};
}

// Two ways lead to a result. A sequence header with a defined profile byte is enough by itself,
// with the size added once a valid layer is seen; a layer alone needs a picture after it. The
// refused rows take that second way, or break the sequence header itself.
std::vector<CodecCase> mpeg4_cases() {
  return {
      {"SequenceThenLayer", join({vos(0x01), kVisualObject, vol({}), kVop}), true,
       m4v_want(176, 144, 0, 1)},
      {"SequenceAloneHasNoSize", vos(0xF5), true, m4v_want(0, 0, 15, 5)},
      {"SequenceNeedsNoVop", join({vos(0x08), kVisualObject, vol({})}), true,
       m4v_want(176, 144, 0, 8)},
      {"SequenceThenBadLayerThenLayer",
       join({vos(0xF3), vol({.type = 0}), vol({.code = 0x21, .width = 64})}), true,
       m4v_want(64, 144, 15, 3)},
      {"LayerThenVop", join({vol({}), kVop}), true, m4v_want(176, 144)},
      {"LayerAfterOtherBytesThenVop", join({{0x12, 0x00}, vol({.code = 0x2F}), kVop}), true,
       m4v_want(176, 144, 0, 0, 2)},
      {"AllOptionalFields",
       join({vol({.type = 0x11,
                  .verid = 2,
                  .aspect = 15,
                  .control = true,
                  .vbv = true,
                  .fixed_increment = 1,
                  .width = 720,
                  .height = 576}),
             kVop}),
       true, m4v_want(720, 576)},
      {"BinaryShapeHasNoSize", join({vol({.shape = 2}), kVop}), true, m4v_want(0, 0)},
      {"GrayscaleShapeVersion2", join({vol({.verid = 2, .shape = 3}), kVop}), true, m4v_want(0, 0)},
      // What tells MPEG-4 from slices 0x20..0x2f and a reserved start code.
      {"LayerWithoutVop", vol({}), false, {}},
      {"VopBeforeLayer", join({kVop, vol({})}), false, {}},
      {"SequenceReserved00", vos(0x00), false, {}},
      {"SequenceReserved07", vos(0x07), false, {}},
      {"SequenceReserved35", vos(0x35), false, {}},
      {"SequenceReservedF6", vos(0xF6), false, {}},
      {"SequenceReservedFE", vos(0xFE), false, {}},
      {"SequenceCut", cut(vos(0x01), 4), false, {}},
      {"Type0", join({vol({.type = 0}), kVop}), false, {}},
      {"Type19", join({vol({.type = 0x13}), kVop}), false, {}},
      {"Verid3", join({vol({.verid = 3}), kVop}), false, {}},
      {"Aspect0", join({vol({.aspect = 0}), kVop}), false, {}},
      {"Aspect6", join({vol({.aspect = 6}), kVop}), false, {}},
      {"PelWidth0", join({vol({.aspect = 15, .par = {0, 11}}), kVop}), false, {}},
      {"PelHeight0", join({vol({.aspect = 15, .par = {12, 0}}), kVop}), false, {}},
      {"ChromaFormat2", join({vol({.control = true, .chroma_format = 2}), kVop}), false, {}},
      {"VbvMarker", join({vol({.control = true, .vbv = true, .vbv_marker = 0}), kVop}), false, {}},
      {"MarkerBeforeResolution", join({vol({.marker1 = 0}), kVop}), false, {}},
      {"MarkerAfterResolution", join({vol({.marker2 = 0}), kVop}), false, {}},
      {"Resolution0", join({vol({.resolution = 0}), kVop}), false, {}},
      {"SizeMarker", join({vol({.size_marker = 0}), kVop}), false, {}},
      {"Width0", join({vol({.width = 0}), kVop}), false, {}},
      {"Height0", join({vol({.height = 0}), kVop}), false, {}},
      {"OtherCode", join({vol({.code = 0x30}), kVop}), false, {}},
      {"Empty", {}, false, {}},
  };
}

// Goes through the same comparison as the H.264 and HEVC tables.
TEST(Mpeg4Visual, TableOfSequencesAndLayers) {
  for (const CodecCase& c : mpeg4_cases()) expect_codec(c, es::find_mpeg4_visual(c.bytes));
}

TEST(Mpeg4Visual, EveryCut) {
  // Found once the VOP start code is in; before that nothing.
  const Bytes layer = join({vol({.control = true, .vbv = true}), kVop});
  // The picture adds four bytes of start code and two of data, so the layer may be found as soon
  // as all but those last two bytes are there.
  expect_every_cut(layer, es::find_mpeg4_visual, layer.size() - 2);
}

// The facts of layers and sequences beyond what ffmpeg's and xvid's encoders write
// (video_facts_test has their streams): the other profiles and levels, every aspect code,
// fixed VOP rates. The names and Simple's level 0 are ffprobe's for ffmpeg's stream with its
// profile_and_level_indication rewritten.
TEST(Mpeg4Visual, FactsAsFfprobeGivesThem) {
  // The full chain of sequence, object, layer and picture, which is what gives a profile name. The
  // layer defaults to the plain one, so profile rows need only the byte.
  const auto sequence = [](int profile_and_level, const Vol& layer = {}) {
    return join({vos(profile_and_level), kVisualObject, vol(layer), kVop});
  };
  // A layer without a sequence header. Its size and aspect ratio are known, its profile and level
  // are not.
  const auto layer = [](const Vol& layer) { return join({vol(layer), kVop}); };
  // Square samples on 176 x 144 give 11:9. The other ratios follow the same way: 12:11 gives 176 x
  // 12 over 144 x 11, which is 4:3, and 128:90 is first reduced to 64:45 and then gives 704:405.
  const es::Facts simple = {.width = 176,
                            .height = 144,
                            .profile = "Simple Profile",
                            .level = 1,
                            .sar_num = 1,
                            .sar_den = 1,
                            .dar_num = 11,
                            .dar_den = 9};
  const auto profile = [&simple](const char* name, int level) {
    es::Facts f = simple;
    f.profile = name;
    f.level = level;
    return f;
  };
  es::Facts no_sequence = simple;
  no_sequence.profile.clear();
  // The level is reset, not set to 0, because level 0 is a real value that SimpleLevel0 expects.
  no_sequence.level.reset();
  const struct {
    const char* name;
    Bytes bytes;
    es::Facts want;
  } cases[] = {
      {"Simple", sequence(0x01), simple},
      {"SimpleLevel0", sequence(0x08), profile("Simple Profile", 0)},
      {"SimpleLevel0b", sequence(0x09), profile("Simple Profile", 9)},
      {"AdvancedSimple", sequence(0xF5), profile("Advanced Simple Profile", 5)},
      {"CoreScalable", sequence(0xA1), profile("Code Scalable Profile", 1)},
      {"AdvancedRealTimeSimple", sequence(0x91), profile("Advanced Real Time Simple Profile", 1)},
      {"LayerWithoutSequence", layer({}), no_sequence},
      {"Aspect12x11", sequence(0x01, {.aspect = 2}), with_aspect(simple, 12, 11, 4, 3)},
      {"Aspect10x11", sequence(0x01, {.aspect = 3}), with_aspect(simple, 10, 11, 10, 9)},
      {"Aspect40x33", sequence(0x01, {.aspect = 5}), with_aspect(simple, 40, 33, 40, 27)},
      {"PelShapeSentReduced", sequence(0x01, {.aspect = 15, .par = {128, 90}}),
       with_aspect(simple, 64, 45, 704, 405)},
      {"FixedRate", sequence(0x01, {.fixed_increment = 1}), with_rate(simple, 25, 1)},
      {"FixedRateNtsc", sequence(0x01, {.resolution = 30000, .fixed_increment = 1001}),
       with_rate(simple, 30000, 1001)},
      {"FixedRateOfNoTicks", sequence(0x01, {.fixed_increment = 0}), simple},
      {"NoFixedRate", sequence(0x01, {.resolution = 30000}), simple},
      {"BinaryShapeHasNoPicture",
       sequence(0x01, {.shape = 2}),
       {.profile = "Simple Profile", .level = 1}},
  };
  // All rows are complete enough to be found, so a missing result is fatal.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<es::VideoCodecHeader> got = es::find_mpeg4_visual(c.bytes);
    ASSERT_TRUE(got);
    expect_video_facts(got->facts, c.want);
  }
}

// The three finders together: the one found first in the bytes.
TEST(VideoCodec, FirstInTheBytes) {
  // The same three streams are used alone and in pairs, in both orders for H.264 with each of the
  // others, to show that position decides and not the order in which the finders are tried.
  const Bytes h264 = h264_sps({});
  const Bytes hevc = hevc_sps({});
  const Bytes m4v = join({vos(0x01), kVisualObject, vol({}), kVop});
  const struct {
    const char* name;
    Bytes bytes;
    // Empty when nothing may be found. The offset is then not looked at.
    std::optional<std::string> codec;
    std::size_t offset;
  } cases[] = {
      {"H264", h264, "h264", 1},
      {"Hevc", hevc, "hevc", 1},
      {"Mpeg4", m4v, "mpeg4", 0},
      {"H264ThenHevc", join({h264, hevc}), "h264", 1},
      {"HevcThenH264", join({hevc, h264}), "hevc", 1},
      {"Mpeg4ThenH264", join({m4v, h264}), "mpeg4", 0},
      {"H264ThenMpeg4", join({h264, m4v}), "h264", 1},
      {"Zeros", zeros(200), std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<es::VideoCodecHeader> got = es::find_video_codec(c.bytes);
    // Fatal, since the codec name and the offset are read from the result afterwards.
    ASSERT_EQ(got.has_value(), c.codec.has_value());
    if (!got) continue;
    EXPECT_EQ(es::codec_name(es::codec_of(*got)), *c.codec);
    EXPECT_EQ(got->offset, c.offset);
  }
}

// ---- MPEG audio ----------------------------------------------------------------------

struct MpaFields {
  // The fields hold the codes of the stream. By default they describe layer II of MPEG-1 at 192
  // kbit/s and 48 kHz in stereo.
  int version = 0b11;  // 00 MPEG-2.5, 10 MPEG-2, 11 MPEG-1
  int layer = 0b10;    // 01 III, 10 II, 11 I
  int bitrate_index = 10;
  int frequency = 1;
  int padding = 0;
  int mode = 0;
};

// sync(11) version(2) layer(2) protection_absent(1) | bitrate_index(4) frequency(2)
// padding(1) private(1) | mode(2) mode_ext(2) copyright(1) original(1) emphasis(2)
Bytes mpa_header(const MpaFields& f) {
  // Exactly 32 bits, so the header is 4 bytes and a cut at 3 leaves it incomplete.
  BitWriter w;
  w.put(0x7FF, 11);
  w.put(static_cast<std::uint64_t>(f.version), 2);
  w.put(static_cast<std::uint64_t>(f.layer), 2);
  // Says that no CRC follows. The tests look at the header only, so none is written.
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
  // The size must be at least that of the header, or resize would cut it. The zeros cannot be
  // mistaken for a sync word, so the next header appears just where the frame size says.
  header.resize(frame_size, 0);
  return header;
}

// One row for all audio parsers, which share a result type. Want counts only when found is true.
struct AudioCase {
  const char* name;
  Bytes bytes;
  bool found;
  AudioHeader want;  // when found
};

// Checks the fields a header gives directly. Channel mask, profile and samples are left to the
// HeaderFacts tests. Each failed presence check ends this call only, and the loop goes on.
void expect_audio(const AudioCase& c, const std::optional<AudioHeader>& got) {
  SCOPED_TRACE(c.name);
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
  // The version number of AC-3 and E-AC-3. For the other formats the expectation stays at its
  // default, so a parser that filled it in would fail here.
  EXPECT_EQ(got->bsid, c.want.bsid);
}

std::vector<AudioCase> mpeg_audio_cases() {
  const MpaFields mp2{};  // MPEG-1 layer II, 192 kbit/s, 48 kHz, stereo: 576-byte frames
  // The second header stands where the first frame ends, at 144 x 192000 / 48000 = 576 bytes, and
  // confirms it.
  const Bytes two_mp2 = join({frame(mpa_header(mp2), 576), mpa_header(mp2)});
  const AudioHeader mp2_want{.frame_size = 576,
                             .sample_rate = 48000,
                             .channels = 2,
                             .bit_rate = 192000,
                             .mpeg_version_x10 = 10,
                             .layer = 2};
  AudioHeader mp2_later = mp2_want;
  // Both rows that use this place 300 other bytes in front: counting bytes in one, a lone header
  // in the other. That lone header announces a 96-byte frame, finds zeros at its end and is passed
  // over.
  mp2_later.offset = 300;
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
  for (const AudioCase& c : mpeg_audio_cases()) expect_audio(c, es::parse_mpeg_audio(c.bytes));
}

// ---- AC-3 and E-AC-3 -------------------------------------------------------------------

struct Ac3Fields {
  // The code for 48 kHz. With size code 30 the frame has 448000 x 1536 / 48000 / 8 = 1792 bytes.
  int fscod = 0;
  int frmsizecod = 30;  // 448 kbit/s
  int bsid = 8;
  // The channel mode 7 has three front and two side channels; with lfeon they make six.
  int acmod = 7;
  int lfeon = 1;
};

// sync(16) crc1(16) | fscod(2) frmsizecod(6) | bsid(5) bsmod(3) | acmod(3) [cmixlev(2)]
// [surmixlev(2)] [dsurmod(2)] lfeon(1), then zero bits to a whole byte
Bytes ac3_header(const Ac3Fields& f) {
  BitWriter w;
  w.put(0x0B77, 16);
  // A fixed number in place of a checksum. The valid rows are all accepted with it, so the parser
  // does not depend on the CRC.
  w.put(0xABCD, 16);
  w.put(static_cast<std::uint64_t>(f.fscod), 2);
  w.put(static_cast<std::uint64_t>(f.frmsizecod), 6);
  w.put(static_cast<std::uint64_t>(f.bsid), 5);
  w.put(0, 3);
  w.put(static_cast<std::uint64_t>(f.acmod), 3);
  // Counts the bits written since the channel mode, which starts a byte. The padding after lfeon
  // is worked out from it.
  int bits = 3;
  const auto mix_level = [&]() {  // 01: a read one bit off gets the other value
    w.put(0b01, 2);
    bits += 2;
  };
  // The centre level is sent for the modes 3, 5 and 7, the surround level for 4 to 7, and the
  // Dolby Surround flag for mode 2 alone. So lfeon comes after 3, 5 or 7 bits, depending on the
  // mode.
  if ((f.acmod & 1) != 0 && f.acmod != 1) mix_level();  // cmixlev
  if ((f.acmod & 4) != 0) mix_level();                  // surmixlev
  if (f.acmod == 2) mix_level();                        // dsurmod
  w.put(static_cast<std::uint64_t>(f.lfeon), 1);
  ++bits;
  // For mode 7 the count is 8 and a whole zero byte is added, not none. For mode 4 it is 6 and two
  // bits fill the byte.
  w.put(0, 8 - bits % 8);  // zero bits after lfeon: a read one bit late gets 0
  w.put(0, 8);
  return w.bytes();
}

struct Eac3Fields {
  int strmtyp = 0;
  // Stored as 16-bit words less one: (255 + 1) x 2 = 512.
  int frmsiz = 255;  // 512 bytes
  int fscod = 0;
  // Two fields in one place. With fscod at 3 it picks a low sample rate and the frame has six
  // blocks; otherwise it gives the number of blocks, where 0 is one block and 3 is six.
  int fscod2_or_numblkscod = 3;
  int acmod = 2;
  int lfeon = 0;
  int bsid = 16;
  int substreamid = 0;
  // Any negative number leaves the map out and gives the short form of the header.
  int chanmap = -1;  // a dependent frame's, when 0..0xffff
};

// sync(16) | strmtyp(2) substreamid(3) frmsiz(11) | fscod(2) fscod2/numblkscod(2) acmod(3)
// lfeon(1) | bsid(5) dialnorm(5) ...
Bytes eac3_header(const Eac3Fields& f) {
  // Without a channel map the header takes 56 bits, or 7 bytes. A frame size code of 2 announces 6
  // bytes and is refused, and a code of 3 announces 8 and is the shortest accepted.
  BitWriter w;
  w.put(0x0B77, 16);
  w.put(static_cast<std::uint64_t>(f.strmtyp), 2);
  w.put(static_cast<std::uint64_t>(f.substreamid), 3);
  w.put(static_cast<std::uint64_t>(f.frmsiz), 11);
  w.put(static_cast<std::uint64_t>(f.fscod), 2);
  w.put(static_cast<std::uint64_t>(f.fscod2_or_numblkscod), 2);
  w.put(static_cast<std::uint64_t>(f.acmod), 3);
  w.put(static_cast<std::uint64_t>(f.lfeon), 1);
  w.put(static_cast<std::uint64_t>(f.bsid), 5);
  if (f.chanmap >= 0) {
    // The compression flag is set so that a further byte stands between here and the map. A parser
    // that assumes a fixed position for the map would miss it.
    w.put(0b11111'1, 6);  // dialnorm, compre: a compr byte follows
    w.put(0xA5, 8);
    // Two independent channels repeat the loudness and compression fields for the second one, here
    // as zeros.
    if (f.acmod == 0) w.put(0, 6);
    w.put(1, 1);
    // The map takes bits 60 to 75 when the channel mode is not 0. Nine bytes of the frame do not
    // hold all of it, which the cut case relies on.
    w.put(static_cast<std::uint64_t>(f.chanmap), 16);
    w.put(0, f.acmod == 0 ? 14 : 12);  // zero bits to the byte after the next
  } else {
    w.put(0, 11);
  }
  return w.bytes();
}

// The version number and the offset have defaults, since most rows have an ordinary stream at the
// front of the bytes.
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
  // Starts from the AC-3 expectation, so a field added there is carried over. Only the format has
  // to be changed afterwards.
  AudioHeader h = ac3_want(frame_size, sample_rate, channels, bit_rate, bsid, offset);
  h.format = es::AudioFormat::eac3;
  return h;
}

// E-AC-3 rates follow from size and duration: 512 x 8 x 48000 / 1536 = 128000, and 256 bytes at
// 22050 Hz give 29400. AC-3 at 44.1 kHz and 32 kbit/s has 69 words, and the odd size code adds
// one, so 140 bytes.
std::vector<AudioCase> ac3_cases() {
  const Bytes surround = ac3_header({});  // 48 kHz, 448 kbit/s, 3/2 + LFE: 1792 bytes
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

// Both formats go through the same parser, which tells them apart by the version number.
TEST(Ac3, TableOfSyncFrames) {
  for (const AudioCase& c : ac3_cases()) expect_audio(c, es::parse_ac3(c.bytes));
}

// ---- DTS -------------------------------------------------------------------------------

struct DtsFields {
  // The value for a normal frame, with no samples missing. Others are refused.
  int deficit = 31;
  // Blocks of 32 samples, stored less one: 16 of them make 512 samples. The number of blocks has
  // to be a multiple of eight, so 14, which means 15, is refused.
  int npcm_blocks = 15;   // + 1 = 16
  // Stored less one, so the default is a frame of 1884 bytes. The smallest accepted is 95, for 96
  // bytes.
  int frame_size = 1883;  // + 1
  int amode = 9;
  int rate = 13;      // 48000 Hz
  int bit_rate = 22;  // 1411200 bit/s
  int reserved = 0;
  int lfe = 1;
};

// sync(32) | frame_type(1) deficit(5) crc(1) npcm_blocks(7) frame_size(14) amode(6) rate(4)
// bit_rate(5) reserved(1) drc(1) ts(1) aux(1) hdcd(1) ext_type(3) ext(1) aspf(1) lfe(2) ...
Bytes dts_header(const DtsFields& f) {
  // The fields add up to 88 bits, or 11 bytes. The LFE code is in the last byte, so a cut at 10
  // bytes makes the header unreadable.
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
  // The extension type and, as the first of the next two bits, the flag that it is present. They
  // start byte 10, where the profile test later overwrites them.
  w.put(0, 3);
  w.put(0, 2);
  w.put(static_cast<std::uint64_t>(f.lfe), 2);
  w.put(0, 1);
  return w.bytes();
}

// Only the format and the values a core header gives. The expected version and layer stay at their
// defaults.
AudioHeader dts_want(int frame_size, int sample_rate, int channels, std::int64_t bit_rate,
                     std::size_t offset = 0) {
  return {.format = es::AudioFormat::dts,
          .offset = offset,
          .frame_size = frame_size,
          .sample_rate = sample_rate,
          .channels = channels,
          .bit_rate = bit_rate};
}

std::vector<AudioCase> dts_cases() {
  // The default header, used with a matching next frame, with one of another channel layout,
  // behind three bytes of a broken sync word, and cut.
  const Bytes surround = dts_header({});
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

// When the next header disagrees, the search goes on and takes that next header itself, so the
// expected offset is then 1884.
TEST(Dts, TableOfCoreFrames) {
  for (const AudioCase& c : dts_cases()) expect_audio(c, es::parse_dts(c.bytes));
}

// ---- AAC: ADTS and LATM -------------------------------------------------------------------

struct AdtsFields {
  // Only a label: both values are accepted and lead to the same format.
  int id = 0;  // 0 MPEG-4, 1 MPEG-2
  int layer = 0;
  int protection_absent = 1;
  int profile = 1;    // LC
  int frequency = 3;  // 48000 Hz
  int channels = 2;
  // The length of the whole frame, header included. It must be at least 7, or 9 when a CRC is
  // present.
  int frame_length = 300;
};

// syncword(12) ID(1) layer(2) protection_absent(1) | profile(2) frequency(4) private(1)
// channels(3) original(1) home(1) | copyright(2) frame_length(13) fullness(11) blocks(2)
Bytes adts_header(const AdtsFields& f) {
  // The fields add up to 56 bits, so the header is 7 bytes, the length at which the cut cases
  // stop.
  BitWriter w;
  w.put(0xFFF, 12);
  w.put(static_cast<std::uint64_t>(f.id), 1);
  w.put(static_cast<std::uint64_t>(f.layer), 2);
  w.put(static_cast<std::uint64_t>(f.protection_absent), 1);
  w.put(static_cast<std::uint64_t>(f.profile), 2);
  w.put(static_cast<std::uint64_t>(f.frequency), 4);
  w.put(0, 1);
  w.put(static_cast<std::uint64_t>(f.channels), 3);
  w.put(0, 4);
  w.put(static_cast<std::uint64_t>(f.frame_length), 13);
  // All ones is the value for a variable rate, so the header says nothing about the bit rate.
  w.put(0x7FF, 11);
  w.put(0, 2);
  return w.bytes();
}

// Leaves the bit rate at its default, and the comparison then requires that the parser gives none
// either.
AudioHeader aac_want(int frame_size, int sample_rate, int channels, std::size_t offset = 0) {
  return {.format = es::AudioFormat::aac,
          .offset = offset,
          .frame_size = frame_size,
          .sample_rate = sample_rate,
          .channels = channels};
}

// Most rows take a 300-byte frame. In StraySyncPassedOver a header of another rate points 50 bytes
// on to a real one, and the mismatch of the rates must refuse the first, so the result is at
// offset 50.
std::vector<AudioCase> adts_cases() {
  const Bytes stereo = adts_header({});
  const Bytes two = join({frame(stereo, 300), stereo});
  std::vector<AudioCase> cases = {
      {"TwoFrames", two, true, aac_want(300, 48000, 2)},
      {"Mpeg2IdWithCrc", adts_header({.id = 1, .protection_absent = 0, .frame_length = 9}), true,
       aac_want(9, 48000, 2)},
      {"ShortestFrame", adts_header({.frame_length = 7}), true, aac_want(7, 48000, 2)},
      {"SevenMeansEight", adts_header({.channels = 7}), true, aac_want(300, 48000, 8)},
      {"ConfigInTheFrame", adts_header({.channels = 0}), true, aac_want(300, 48000, 0)},
      {"SyncInTheMiddle", join({{0xFF, 0xF1}, two}), true, aac_want(300, 48000, 2, 2)},
      // A header of another rate whose "next frame" is a real one: passed over.
      {"StraySyncPassedOver",
       join({frame(adts_header({.frequency = 4, .frame_length = 50}), 50), two}), true,
       aac_want(300, 48000, 2, 50)},
      {"NextFrameOfOtherRateRefusesTheFirst",
       join({frame(stereo, 300), adts_header({.frequency = 4})}), true,
       aac_want(300, 44100, 2, 300)},
      {"NextFrameOfOtherChannelsRefusesTheFirst",
       join({frame(stereo, 300), adts_header({.channels = 1})}), true,
       aac_want(300, 48000, 1, 300)},
      {"Layer1", adts_header({.layer = 1}), false, {}},
      {"Layer3", adts_header({.layer = 3}), false, {}},
      {"Frequency13", adts_header({.frequency = 13}), false, {}},
      {"Frequency15", adts_header({.frequency = 15}), false, {}},
      {"FrameShorterThanItsHeader", adts_header({.frame_length = 6}), false, {}},
      {"FrameShorterThanItsHeaderWithCrc",
       adts_header({.protection_absent = 0, .frame_length = 8}),
       false,
       {}},
      {"Empty", {}, false, {}},
  };
  // Indexed by the frequency code. The codes from 13 on are not rates, and two of them have
  // refusal rows.
  const int rates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                         22050, 16000, 12000, 11025, 8000,  7350};
  for (int i = 0; i < 13; ++i) {
    // Goes through the channel codes 1 to 7 along with the rates. Code 7 stands for eight
    // channels, so the row with i = 6 expects 8.
    cases.push_back({"EachFrequency", adts_header({.frequency = i, .channels = i % 7 + 1}), true,
                     aac_want(300, rates[i], i % 7 == 6 ? 8 : i % 7 + 1)});
  }
  // None of the cuts from 0 to 6 bytes has a whole header, and each must find nothing.
  for (std::size_t n = 0; n < 7; ++n) cases.push_back({"Cut", cut(stereo, n), false, {}});
  return cases;
}

TEST(Adts, TableOfFrameHeaders) {
  for (const AudioCase& c : adts_cases()) expect_audio(c, es::parse_adts(c.bytes));
}

// The mux configuration with the audio configuration inside it. The defaults are one program with
// one layer of LC audio at 48 kHz in stereo.
struct LatmConfig {
  int version = 0;  // audioMuxVersion
  int version_a = 0;
  int programs = 0;  // numProgram, numLayer as written (one less than the count)
  int layers = 0;
  int object_type = 2;  // LC
  int frequency = 3;
  int explicit_rate = 0;  // frequency 15
  int channels = 2;
  int extension_frequency = 6;  // object types 5 and 29
};

// useSameStreamMux(1)=0 audioMuxVersion(1) [audioMuxVersionA(1) taraBufferFullness(2+8)]
// allStreamsSameTimeFraming(1) numSubFrames(6) numProgram(4) numLayer(3) [ascLen(2+8)]
// audioObjectType(5) samplingFrequencyIndex(4) [24] channelConfiguration(4) [extension
// frequency(4) audioObjectType(5)] then the rest of the frame (zero bits here)
void put_mux_config(BitWriter& w, const LatmConfig& c) {
  w.put(0, 1);
  w.put(static_cast<std::uint64_t>(c.version), 1);
  // Version 1 adds its second version bit and a buffer fullness, here with a length code of 0 and
  // so one byte.
  if (c.version == 1) {
    w.put(static_cast<std::uint64_t>(c.version_a), 1);
    w.put(0, 2);
    w.put(0xFF, 8);
  }
  w.put(1, 1);
  w.put(0, 6);
  w.put(static_cast<std::uint64_t>(c.programs), 4);
  w.put(static_cast<std::uint64_t>(c.layers), 3);
  if (c.version == 1) {
    // Version 1 also gives the length of the audio configuration in bits: 5 + 4 + 4 and three zero
    // bits make 16.
    w.put(0, 2);
    w.put(16, 8);
  }
  w.put(static_cast<std::uint64_t>(c.object_type), 5);
  w.put(static_cast<std::uint64_t>(c.frequency), 4);
  // Code 15 means that the rate itself follows in 24 bits, which moves the channel code along.
  if (c.frequency == 15) w.put(static_cast<std::uint64_t>(c.explicit_rate), 24);
  w.put(static_cast<std::uint64_t>(c.channels), 4);
  // For these two types the decoded rate comes next, and then the object type of the core, which
  // is LC here.
  if (c.object_type == 5 || c.object_type == 29) {
    w.put(static_cast<std::uint64_t>(c.extension_frequency), 4);
    w.put(2, 5);
  }
  w.align();  // to a byte's end: 0x00 bytes then fill the frame
}

// syncword(11)=0x2b7 audioMuxLengthBytes(13) | AudioMuxElement: a config, or
// useSameStreamMux(1)=1; zero bytes to `length`.
Bytes latm_frame(std::optional<LatmConfig> config, int length = 100) {
  // The length field does not count the three bytes of sync word and length, so a length of 100
  // makes a frame of 103 bytes.
  BitWriter w;
  w.put(0x2B7, 11);
  w.put(static_cast<std::uint64_t>(length), 13);
  if (config) {
    put_mux_config(w, *config);
  } else {
    // Only the first bit matters: it says that the frame uses the configuration sent earlier.
    w.put(0x80, 8);
  }
  Bytes b = w.bytes();
  // Fills up to the announced length. A length smaller than the configuration would cut it, and
  // with a length of 0 only the three header bytes are left.
  b.resize(static_cast<std::size_t>(3 + length), 0);
  return b;
}

AudioHeader latm_want(int frame_size, int sample_rate, int channels, std::size_t offset = 0) {
  // Shares the AAC expectation and changes the format.
  AudioHeader h = aac_want(frame_size, sample_rate, channels, offset);
  h.format = es::AudioFormat::aac_latm;
  return h;
}

// A frame without its own configuration is still recognised, but with rate and channels at 0. The
// same holds for configurations with several programs or layers. Only impossible values, such as
// object type 0, refuse the frame.
std::vector<AudioCase> latm_cases() {
  const Bytes with_config = latm_frame(LatmConfig{});
  const Bytes same = latm_frame(std::nullopt);
  return {
      {"ConfigThenSameMux", join({with_config, same}), true, latm_want(103, 48000, 2)},
      {"Version1", join({latm_frame(LatmConfig{.version = 1}), same}), true,
       latm_want(103, 48000, 2)},
      {"MonoAt22k", latm_frame(LatmConfig{.frequency = 7, .channels = 1}), true,
       latm_want(103, 22050, 1)},
      {"SevenMeansEight", latm_frame(LatmConfig{.channels = 7}), true, latm_want(103, 48000, 8)},
      {"ChannelsFromAProgramConfig", latm_frame(LatmConfig{.channels = 0}), true,
       latm_want(103, 48000, 0)},
      {"ChannelConfiguration8Unknown", latm_frame(LatmConfig{.channels = 8}), true,
       latm_want(103, 48000, 0)},
      // HE-AAC: the rate decoded is the extension's.
      {"SbrRateIsTheExtensions",
       latm_frame(LatmConfig{.object_type = 5, .frequency = 6, .extension_frequency = 3}), true,
       latm_want(103, 48000, 2)},
      // A mono core with parametric stereo is heard as stereo.
      {"PsRateIsTheExtensions",
       latm_frame(
           LatmConfig{.object_type = 29, .frequency = 8, .channels = 1, .extension_frequency = 5}),
       true, latm_want(103, 32000, 2)},
      {"ExplicitRateNotTaken",
       latm_frame(LatmConfig{.frequency = 15, .explicit_rate = 44100, .channels = 2}), true,
       latm_want(103, 0, 2)},
      {"TwoProgramsCodecOnly", latm_frame(LatmConfig{.programs = 1}), true, latm_want(103, 0, 0)},
      {"TwoLayersCodecOnly", latm_frame(LatmConfig{.layers = 1}), true, latm_want(103, 0, 0)},
      // A stream that starts at a frame using an earlier config: the facts from the next one.
      {"FactsFromALaterFrame", join({same, same, latm_frame(LatmConfig{.frequency = 4})}), true,
       latm_want(103, 44100, 2)},
      {"NoConfigNoFacts", join({same, same}), true, latm_want(103, 0, 0)},
      {"SyncInTheMiddle", join({{0x56, 0xE0}, with_config, same}), true,
       latm_want(103, 48000, 2, 2)},
      {"StraySyncPassedOver", join({latm_frame(std::nullopt, 10), {0x12, 0x34, 0x56}, with_config}),
       true, latm_want(103, 48000, 2, 16)},
      // A cut config tells nothing but does not refuse the frame.
      {"ConfigCut", cut(with_config, 5), true, latm_want(103, 0, 0)},
      {"VersionAReserved", latm_frame(LatmConfig{.version = 1, .version_a = 1}), false, {}},
      {"ObjectType0", latm_frame(LatmConfig{.object_type = 0}), false, {}},
      {"Frequency13", latm_frame(LatmConfig{.frequency = 13}), false, {}},
      {"Frequency14", latm_frame(LatmConfig{.frequency = 14}), false, {}},
      {"LengthZero", latm_frame(std::nullopt, 0), false, {}},
      {"HeaderCut", cut(with_config, 2), false, {}},
      {"Empty", {}, false, {}},
  };
}

// In StraySyncPassedOver the first frame is 3 + 10 = 13 bytes and the three bytes after it are no
// sync word, so the real one is found at 16.
TEST(Latm, TableOfAudioSyncStreamFrames) {
  for (const AudioCase& c : latm_cases()) expect_audio(c, es::parse_latm(c.bytes));
}

// ---- LPCM ------------------------------------------------------------------------------

TEST(Lpcm, HeaderByteOneGivesTheFormat) {
  struct Case {
    Bytes bytes;  // emphasis/mute/frame | quantization(2) rate(2) 0 channels-1(3) | drc
    std::optional<es::LpcmFormat> want;
  };
  // The second byte decides alone. For instance 10 01 0 000 is 24 bits, 96 kHz and one channel.
  // The row with all other bits set shows that they do not influence the result.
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
    // Prints the format byte when the check fails. The size is tested first because the shorter
    // rows do not have it.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << int(c.bytes.size() > 1 ? c.bytes[1] : 0);
    if (!got) continue;
    EXPECT_EQ(got->sample_rate, c.want->sample_rate);
    EXPECT_EQ(got->channels, c.want->channels);
    EXPECT_EQ(got->bits_per_sample, c.want->bits_per_sample);
  }
}

// ---- what ffprobe says of a header: layout, profile, samples ------------------------------

TEST(ChannelLayout, NamesAsFfprobePrintsThem) {
  using namespace es;
  // Names go by the exact set of channels: the same six speakers with side channels are 5.1(side),
  // and with back channels 5.1. An empty set gives an empty name.
  const std::pair<std::uint64_t, std::string> cases[] = {
      {0, ""},
      {kFrontCenter, "mono"},
      {kFrontLeft | kFrontRight, "stereo"},
      {kFrontLeft | kFrontRight | kBackCenter, "3.0(back)"},
      {kFrontLeft | kFrontRight | kSideLeft | kSideRight, "quad(side)"},
      {kFrontLeft | kFrontRight | kBackLeft | kBackRight, "quad"},
      {kFrontLeft | kFrontRight | kFrontCenter | kLowFrequency | kSideLeft | kSideRight,
       "5.1(side)"},
      {kFrontLeft | kFrontRight | kFrontCenter | kLowFrequency | kBackLeft | kBackRight, "5.1"},
      {kFrontLeft | kFrontRight | kFrontCenter | kLowFrequency | kBackLeft | kBackRight |
           kSideLeft | kSideRight,
       "7.1"},
      {kFrontLeft | kFrontRight | kFrontCenter | kLowFrequency | kBackLeft | kBackRight |
           kFrontLeftOfCenter | kFrontRightOfCenter,
       "7.1(wide)"},
      {kDownmixLeft | kDownmixRight, "downmix"},
      // No standard layout: the channels in ffmpeg's order.
      {kFrontCenter | kLowFrequency, "2 channels (FC+LFE)"},
      {kFrontLeft | kFrontRight | kBackCenter | kLowFrequency, "4 channels (FL+FR+LFE+BC)"},
      {kFrontLeft | kFrontRight | kWideLeft | kWideRight | kLowFrequency2,
       "5 channels (FL+FR+WL+WR+LFE2)"},
  };
  for (const auto& [mask, name] : cases) EXPECT_EQ(es::channel_layout_name(mask), name) << mask;
}

// A row names its own parser, so one loop can test all formats. This works as long as the parsers
// keep the same signature.
struct HeaderFactsCase {
  const char* name;
  Bytes bytes;
  std::optional<AudioHeader> (*parse)(std::span<const std::uint8_t>);
  int channels;
  const char* layout;  // ffprobe's channel_layout
  const char* profile;
  int samples;
};

// The layouts are ffprobe's for streams ffmpeg made (ac3 and dca with -ac 1..6 and the layouts
// of -af aformat) or, where no encoder makes the mode, for those streams with the mode's bits
// rewritten (AC-3 with lfeon set on acmod 1, 4 and 6).
std::vector<HeaderFactsCase> header_facts_cases() {
  // Size code 8 is valid for all channel modes and keeps the frames small. Only the mode and the
  // LFE flag matter for the layout.
  const auto ac3 = [](int acmod, int lfeon) {
    return ac3_header({.frmsizecod = 8, .acmod = acmod, .lfeon = lfeon});
  };
  const auto dts = [](int amode, int lfe) { return dts_header({.amode = amode, .lfe = lfe}); };
  const auto adts = [](int profile, int channels) {
    return adts_header({.profile = profile, .channels = channels});
  };
  // Takes the configuration by value, so rows can pass it as a braced list.
  const auto latm = [](LatmConfig c) { return latm_frame(c); };
  using es::parse_ac3, es::parse_dts, es::parse_adts, es::parse_latm, es::parse_mpeg_audio;
  // Independent 5.1 and a dependent frame whose chanmap names Lrs/Rrs (and L, R again).
  const Bytes seven_one = join(
      {frame(eac3_header({.frmsiz = 63, .acmod = 7, .lfeon = 1}), 128),
       frame(
           eac3_header({.strmtyp = 1, .frmsiz = 63, .acmod = 2, .chanmap = 0b1010'0010'0000'0000}),
           128)});
  // For the dependent frame, the map's first, third and seventh bits are left, right and the rear
  // pair. Left and right are already among the six channels, so only two are added and the result
  // is 7.1. Sample counts follow the formats: 6 x 256 = 1536 for AC-3 and 16 x 32 = 512 for DTS.
  return {
      {"Ac3DualMono", ac3(0, 0), parse_ac3, 2, "stereo", "", 1536},
      {"Ac3Mono", ac3(1, 0), parse_ac3, 1, "mono", "", 1536},
      {"Ac3MonoLfe", ac3(1, 1), parse_ac3, 2, "2 channels (FC+LFE)", "", 1536},
      {"Ac3Stereo", ac3(2, 0), parse_ac3, 2, "stereo", "", 1536},
      {"Ac3TwoOne", ac3(2, 1), parse_ac3, 3, "2.1", "", 1536},
      {"Ac3ThreeZero", ac3(3, 0), parse_ac3, 3, "3.0", "", 1536},
      {"Ac3ThreeOne", ac3(3, 1), parse_ac3, 4, "3.1", "", 1536},
      {"Ac3ThreeZeroBack", ac3(4, 0), parse_ac3, 3, "3.0(back)", "", 1536},
      {"Ac3ThreeZeroBackLfe", ac3(4, 1), parse_ac3, 4, "4 channels (FL+FR+LFE+BC)", "", 1536},
      {"Ac3FourZero", ac3(5, 0), parse_ac3, 4, "4.0", "", 1536},
      {"Ac3FourOne", ac3(5, 1), parse_ac3, 5, "4.1", "", 1536},
      {"Ac3QuadSide", ac3(6, 0), parse_ac3, 4, "quad(side)", "", 1536},
      {"Ac3QuadSideLfe", ac3(6, 1), parse_ac3, 5, "5 channels (FL+FR+LFE+SL+SR)", "", 1536},
      {"Ac3FiveZeroSide", ac3(7, 0), parse_ac3, 5, "5.0(side)", "", 1536},
      {"Ac3FiveOneSide", ac3(7, 1), parse_ac3, 6, "5.1(side)", "", 1536},
      {"Eac3OneBlock", eac3_header({.frmsiz = 63, .fscod2_or_numblkscod = 0, .acmod = 5}),
       parse_ac3, 4, "4.0", "", 256},
      {"Eac3ThreeBlocks", eac3_header({.frmsiz = 63, .fscod2_or_numblkscod = 2}), parse_ac3, 2,
       "stereo", "", 768},
      {"Eac3LowRateSixBlocks", eac3_header({.frmsiz = 63, .fscod = 3, .fscod2_or_numblkscod = 1}),
       parse_ac3, 2, "stereo", "", 1536},
      {"Eac3DependentAddsItsChannelMap", seven_one, parse_ac3, 8, "7.1", "", 1536},
      {"Eac3DependentCutBeforeItsMap", cut(seven_one, 128 + 9), parse_ac3, 6, "5.1(side)", "",
       1536},
      {"DtsMono", dts(0, 0), parse_dts, 1, "mono", "DTS", 512},
      {"DtsMonoLfe", dts(0, 1), parse_dts, 2, "2 channels (FC+LFE)", "DTS", 512},
      {"DtsDualMono", dts(1, 0), parse_dts, 2, "stereo", "DTS", 512},
      {"DtsLtRt", dts(4, 0), parse_dts, 2, "stereo", "DTS", 512},
      {"DtsThreeZero", dts(5, 0), parse_dts, 3, "3.0", "DTS", 512},
      {"DtsTwoOne", dts(6, 0), parse_dts, 3, "3.0(back)", "DTS", 512},
      {"DtsThreeOne", dts(7, 0), parse_dts, 4, "4.0", "DTS", 512},
      {"DtsTwoTwo", dts(8, 0), parse_dts, 4, "quad(side)", "DTS", 512},
      {"DtsThreeTwo", dts(9, 0), parse_dts, 5, "5.0(side)", "DTS", 512},
      {"DtsThreeTwoLfe", dts(9, 2), parse_dts, 6, "5.1(side)", "DTS", 512},
      {"DtsSmallFrames", dts_header({.npcm_blocks = 7}), parse_dts, 6, "5.1(side)", "DTS", 256},
      {"AdtsMain", adts(0, 2), parse_adts, 2, "stereo", "Main", 1024},
      {"AdtsSsr", adts(2, 1), parse_adts, 1, "mono", "SSR", 1024},
      {"AdtsLtp", adts(3, 3), parse_adts, 3, "3.0", "LTP", 1024},
      {"AdtsFourZero", adts(1, 4), parse_adts, 4, "4.0", "LC", 1024},
      {"AdtsFiveZero", adts(1, 5), parse_adts, 5, "5.0", "LC", 1024},
      {"AdtsFiveOne", adts(1, 6), parse_adts, 6, "5.1", "LC", 1024},
      {"AdtsSevenOne", adts(1, 7), parse_adts, 8, "7.1", "LC", 1024},
      {"AdtsProgramConfig", adts(1, 0), parse_adts, 0, "", "LC", 1024},
      {"LatmLc", latm({}), parse_latm, 2, "stereo", "LC", 1024},
      {"LatmMain", latm({.object_type = 1, .channels = 6}), parse_latm, 6, "5.1", "Main", 1024},
      {"LatmLtp", latm({.object_type = 4, .channels = 1}), parse_latm, 1, "mono", "LTP", 1024},
      // SBR doubles the rate and the samples; a mono core is heard as stereo.
      {"LatmSbr", latm({.object_type = 5, .frequency = 6, .channels = 2, .extension_frequency = 3}),
       parse_latm, 2, "stereo", "HE-AAC", 2048},
      {"LatmSbrMono",
       latm({.object_type = 5, .frequency = 6, .channels = 1, .extension_frequency = 3}),
       parse_latm, 2, "stereo", "HE-AAC", 2048},
      {"LatmPs", latm({.object_type = 29, .frequency = 6, .channels = 1, .extension_frequency = 3}),
       parse_latm, 2, "stereo", "HE-AAC", 2048},
      {"LatmSbrAtTheCoreRate",
       latm({.object_type = 5, .frequency = 3, .channels = 2, .extension_frequency = 3}),
       parse_latm, 2, "stereo", "HE-AAC", 1024},
      {"Mp1", mpa_header({.layer = 0b11}), parse_mpeg_audio, 2, "stereo", "", 384},
      {"Mp2Mono", mpa_header({.mode = 3}), parse_mpeg_audio, 1, "mono", "", 1152},
      {"Mp3DualChannel", mpa_header({.layer = 0b01, .mode = 2}), parse_mpeg_audio, 2, "stereo", "",
       1152},
      {"Mpeg2Layer3", mpa_header({.version = 0b10, .layer = 0b01}), parse_mpeg_audio, 2, "stereo",
       "", 576},
      {"Mpeg25Layer3", mpa_header({.version = 0b00, .layer = 0b01, .mode = 3}), parse_mpeg_audio, 1,
       "mono", "", 576},
      {"Mpeg2Layer2", mpa_header({.version = 0b10, .layer = 0b10}), parse_mpeg_audio, 2, "stereo",
       "", 1152},
      {"Mpeg2Layer1", mpa_header({.version = 0b10, .layer = 0b11}), parse_mpeg_audio, 2, "stereo",
       "", 384},
  };
}

TEST(HeaderFacts, LayoutProfileAndSamplesAsFfprobe) {
  for (const HeaderFactsCase& c : header_facts_cases()) {
    SCOPED_TRACE(c.name);
    // Calls the row's own parser through the pointer.
    const std::optional<AudioHeader> h = c.parse(c.bytes);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->channels, c.channels);
    EXPECT_EQ(es::channel_layout_name(h->channel_mask), c.layout);
    // Compares text, not pointers. Formats without a profile have to give an empty string here,
    // not a null pointer.
    EXPECT_STREQ(h->profile, c.profile);
    EXPECT_EQ(h->samples, c.samples);
    // The header's layout, profile and channels must come through the conversion to facts
    // unchanged, so they are checked a second time.
    const es::Facts facts = es::audio_facts(*h);
    EXPECT_EQ(facts.channel_layout, c.layout);
    EXPECT_EQ(facts.profile, c.profile);
    EXPECT_EQ(facts.channels, c.channels);
  }
}

// DTS profiles by the extension the core header flags: XCh and XXCh are DTS-ES, X96 96/24.
TEST(HeaderFacts, DtsProfileByExtension) {
  // The last rows show that both fields count: a type without the present flag is plain DTS, and
  // so is a type that names no known profile.
  const struct {
    int type;
    int present;
    const char* profile;
  } cases[] = {{0, 1, "DTS-ES"}, {6, 1, "DTS-ES"}, {2, 1, "DTS 96/24"},
               {0, 0, "DTS"},    {2, 0, "DTS"},    {1, 1, "DTS"}};
  for (const auto& c : cases) {
    // Starts from a valid header each time, so that only the four extension bits differ between
    // rows.
    Bytes b = dts_header({});
    // ext_audio_type(3) ext_audio(1) start 48 bits after the sync.
    b[10] = static_cast<std::uint8_t>((b[10] & 0x0F) | c.type << 5 | c.present << 4);
    const std::optional<AudioHeader> h = es::parse_dts(b);
    ASSERT_TRUE(h) << c.type;
    EXPECT_STREQ(h->profile, c.profile) << c.type << " " << c.present;
  }
}

TEST(HeaderFacts, LpcmAsFfprobeSaysOfPcmDvd) {
  // ffmpeg -f vob -c:a pcm_dvd, and its streams with the channel bits rewritten to 3..7.
  const char* layouts[9] = {"", "mono", "stereo", "2.1", "4.0", "5.0", "5.1", "6.1", "7.1"};
  for (int channels = 1; channels <= 8; ++channels) {
    for (const int bits : {16, 20, 24}) {
      const es::Facts f = es::lpcm_facts({48000, channels, bits});
      EXPECT_EQ(f.channel_layout, layouts[channels]) << channels;
      EXPECT_EQ(f.channels, channels);
      EXPECT_EQ(f.bits_per_raw_sample, bits);
      // Uncompressed audio, so the rate is exact: 48000 x 2 x 16 = 1536000. The largest product
      // here is 9216000 and fits an int.
      EXPECT_EQ(f.bit_rate, 48000 * channels * bits);
    }
  }
}

// ---- recognise -------------------------------------------------------------------------

struct RecogniseCase {
  // One row gives the key of a stream, its first bytes and the LPCM header, and then all that
  // recognition should say about it.
  const char* name;
  int stream_id;
  // The number of the private substream, or -1 when the stream is not divided into substreams.
  int substream;
  Bytes first;
  // Needed only for LPCM substreams, whose format stands in a header of its own and not in the
  // audio bytes.
  Bytes lpcm_header;
  es::Kind kind;
  const char* codec;  // nullptr: none
  std::string extension;
  es::Facts facts;
};

// Compares all facts a stream id table can expect. It has no fatal check, so a wrong codec does
// not hide the other differences.
void expect_info(const es::StreamInfo& got, es::Kind kind, const char* codec,
                 const std::string& extension, const es::Facts& facts) {
  EXPECT_EQ(es::kind_name(got.kind), std::string(es::kind_name(kind)));
  // An unknown codec has a null name, from which a std::string must not be made, so both sides
  // turn it into a visible text first.
  EXPECT_EQ(es::codec_name(got.codec) == nullptr ? "(none)" : std::string(es::codec_name(got.codec)),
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
  EXPECT_EQ(got.facts.channel_layout, facts.channel_layout);
  // A video header's profile, level, aspect ratios, field order and bit depth are held
  // against ffprobe's in video_facts_test.cpp.
  if (kind != es::Kind::video) {
    EXPECT_EQ(got.facts.profile, facts.profile);
    EXPECT_EQ(got.facts.bits_per_raw_sample, facts.bits_per_raw_sample);
  }
}

using es::Kind;

// Many rows sit on the ends of id ranges: 0xE0 and 0xEF for video, 0xC0 and 0xDF for audio, and
// the substreams 0x20 to 0x3F, 0x80 to 0x9F and 0xA0 to 0xA7. A valid AC-3 or MPEG-2 header is put
// under ids where it must not be looked for, to show that the id decides first.
std::vector<RecogniseCase> recognise_cases() {
  const Bytes mpeg2 = join(
      {sequence_header({.width = 720, .height = 576, .aspect = 3}), sequence_extension({}), kGop});
  // Aspect code 8 is a sample ratio in MPEG-1, so no aspect_ratio is expected in the facts,
  // although the size and rate are.
  const Bytes mpeg1 = join({sequence_header({.aspect = 8}), kGop});
  const Bytes mp3 =
      mpa_header({.version = 0b10, .layer = 0b01, .bitrate_index = 4, .frequency = 0, .mode = 3});
  const Bytes ac3 = ac3_header({});
  const es::Facts video_facts{.width = 720,
                              .height = 576,
                              .aspect_ratio = "16:9",
                              .frame_rate_num = 25,
                              .frame_rate_den = 1};
  // No frame has to follow: one header at the start is enough when the substream number already
  // names the codec.
  const es::Facts ac3_facts{
      .bit_rate = 448000, .sample_rate = 48000, .channels = 6, .channel_layout = "5.1(side)"};
  // Used where the kind, and perhaps the codec, follow from the id but the bytes tell no more.
  const es::Facts none{};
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
      {"H264",
       0xE0,
       -1,
       join({kGop, h264_sps({})}),
       {},
       Kind::video,
       "h264",
       "h264",
       {.width = 320, .height = 240}},
      {"Hevc",
       0xE1,
       -1,
       join({hevc_vps({}), hevc_sps({})}),
       {},
       Kind::video,
       "hevc",
       "hevc",
       {.width = 320, .height = 240}},
      {"Mpeg4Visual",
       0xEF,
       -1,
       join({vos(0x01), kVisualObject, vol({}), kVop}),
       {},
       Kind::video,
       "mpeg4",
       "m4v",
       {.width = 176, .height = 144}},
      // A sequence header anywhere keeps MPEG-1/2 first.
      {"SequenceHeaderAfterH264",
       0xE0,
       -1,
       join({h264_sps({}), mpeg2}),
       {},
       Kind::video,
       "mpeg2video",
       "m2v",
       video_facts},
      {"SequenceHeaderAfterMpeg4",
       0xE0,
       -1,
       join({vos(0x01), vol({}), kVop, mpeg1}),
       {},
       Kind::video,
       "mpeg1video",
       "m1v",
       {.width = 352, .height = 288, .frame_rate_num = 25, .frame_rate_den = 1}},
      // Other video only under the video stream ids.
      {"H264UnderAudioId", 0xC0, -1, h264_sps({}), {}, Kind::audio, nullptr, "bin", none},
      {"H264UnderPrivateStream", 0xBD, -1, h264_sps({}), {}, Kind::data, nullptr, "bin", none},
      {"Mp3",
       0xC0,
       -1,
       mp3,
       {},
       Kind::audio,
       "mp3",
       "mp3",
       {.bit_rate = 32000, .sample_rate = 22050, .channels = 1, .channel_layout = "mono"}},
      {"Mp2LastId",
       0xDF,
       -1,
       mpa_header({}),
       {},
       Kind::audio,
       "mp2",
       "mp2",
       {.bit_rate = 192000, .sample_rate = 48000, .channels = 2, .channel_layout = "stereo"}},
      {"Mp1",
       0xC1,
       -1,
       mpa_header({.layer = 0b11}),
       {},
       Kind::audio,
       "mp1",
       "mp1",
       {.bit_rate = 320000, .sample_rate = 48000, .channels = 2, .channel_layout = "stereo"}},
      {"AudioWithoutFrameHeader", 0xC0, -1, zeros(100), {}, Kind::audio, nullptr, "bin", none},
      {"Subtitle", 0xBD, 0x20, zeros(10), {}, Kind::subtitle, "dvd_subtitle", "sub", none},
      {"LastSubtitle", 0xBD, 0x3F, {}, {}, Kind::subtitle, "dvd_subtitle", "sub", none},
      {"Ac3Substream", 0xBD, 0x80, ac3, {}, Kind::audio, "ac3", "ac3", ac3_facts},
      {"Eac3Substream",
       0xBD,
       0x87,
       eac3_header({}),
       {},
       Kind::audio,
       "eac3",
       "eac3",
       {.bit_rate = 128000, .sample_rate = 48000, .channels = 2, .channel_layout = "stereo"}},
      {"Ac3SubstreamWithoutSync", 0xBD, 0x81, zeros(20), {}, Kind::audio, "ac3", "ac3", none},
      {"DtsSubstream",
       0xBD,
       0x88,
       dts_header({}),
       {},
       Kind::audio,
       "dts",
       "dts",
       {.bit_rate = 1411200,
        .sample_rate = 48000,
        .channels = 6,
        .profile = "DTS",
        .channel_layout = "5.1(side)"}},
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
       {.bit_rate = 1536000,
        .sample_rate = 48000,
        .channels = 2,
        .bits_per_sample = 16,
        .channel_layout = "stereo",
        .bits_per_raw_sample = 16}},
      {"LastLpcm",
       0xBD,
       0xA7,
       {},
       {0x00, 0x90, 0x00},
       Kind::audio,
       "pcm_dvd",
       "wav",
       {.bit_rate = 2304000,
        .sample_rate = 96000,
        .channels = 1,
        .bits_per_sample = 24,
        .channel_layout = "mono",
        .bits_per_raw_sample = 24}},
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

// Each row calls recognise with all four arguments. Rows without an LPCM header pass empty bytes.
TEST(Recognise, TableOfKeys) {
  for (const RecogniseCase& c : recognise_cases()) {
    SCOPED_TRACE(c.name);
    expect_info(es::recognise(c.stream_id, c.substream, c.first, c.lpcm_header), c.kind, c.codec,
                c.extension, c.facts);
  }
}

// recognise_audio_payload: a frame at the start, and the next one agreeing when it is there.
TEST(Recognise, AudioPayloadTable) {
  // Single headers, framed and repeated in the rows. Here the stream id gives no hint, so the
  // bytes have to prove the format by themselves.
  const Bytes adts = adts_header({});
  const Bytes ac3 = ac3_header({});
  const Bytes mp2 = mpa_header({});
  const Bytes dts = dts_header({});
  const Bytes latm = latm_frame(LatmConfig{});
  const es::Facts none{};
  // The refused rows expect no result at all, not a result of unknown codec as recognise gives.
  const struct {
    const char* name;
    Bytes bytes;
    const char* codec;  // nullptr: nullopt
    const char* extension;
    es::Facts facts;
  } cases[] = {
      {"Adts",
       join({frame(adts, 300), adts}),
       "aac",
       "aac",
       {.sample_rate = 48000, .channels = 2, .profile = "LC", .channel_layout = "stereo"}},
      {"Latm",
       join({latm, latm_frame(std::nullopt)}),
       "aac_latm",
       "latm",
       {.sample_rate = 48000, .channels = 2, .profile = "LC", .channel_layout = "stereo"}},
      {"Ac3",
       join({frame(ac3, 1792), ac3}),
       "ac3",
       "ac3",
       {.bit_rate = 448000, .sample_rate = 48000, .channels = 6, .channel_layout = "5.1(side)"}},
      {"Eac3",
       join({frame(eac3_header({}), 512), eac3_header({})}),
       "eac3",
       "eac3",
       {.bit_rate = 128000, .sample_rate = 48000, .channels = 2, .channel_layout = "stereo"}},
      {"Dts",
       join({frame(dts, 1884), dts}),
       "dts",
       "dts",
       {.bit_rate = 1411200,
        .sample_rate = 48000,
        .channels = 6,
        .profile = "DTS",
        .channel_layout = "5.1(side)"}},
      {"Mp2",
       join({frame(mp2, 576), mp2}),
       "mp2",
       "mp2",
       {.bit_rate = 192000, .sample_rate = 48000, .channels = 2, .channel_layout = "stereo"}},
      {"Mp1",
       mpa_header({.layer = 0b11}),
       "mp1",
       "mp1",
       {.bit_rate = 320000, .sample_rate = 48000, .channels = 2, .channel_layout = "stereo"}},
      // The frame after the first must agree: one chance header is not enough.
      {"AdtsNextFrameDisagrees", join({frame(adts, 300), adts_header({.frequency = 4})}), nullptr,
       "", none},
      {"Ac3NextIsNoFrame", join({frame(ac3, 1792), zeros(10)}), nullptr, "", none},
      {"Mp2NextIsNoFrame", join({frame(mp2, 576), zeros(4)}), nullptr, "", none},
      {"LatmNextIsNoFrame", join({latm, zeros(3)}), nullptr, "", none},
      // A payload starts with its frame.
      {"AdtsLater", join({{0x00}, frame(adts, 300), adts}), nullptr, "", none},
      {"Ac3Later", join({zeros(2), frame(ac3, 1792), ac3}), nullptr, "", none},
      {"VideoIsNotAudio", join({sequence_header({}), kGop}), nullptr, "", none},
      {"H264IsNotAudio", h264_sps({}), nullptr, "", none},
      {"Zeros", zeros(100), nullptr, "", none},
      {"Empty", {}, nullptr, "", none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<es::StreamInfo> got = es::recognise_audio_payload(c.bytes);
    // Fatal for the row's test, and after it the facts are compared only when there is a result.
    ASSERT_EQ(got.has_value(), c.codec != nullptr);
    if (got) expect_info(*got, Kind::audio, c.codec, c.extension, c.facts);
  }
}

// Unlike audio, a video header may stand later in the payload: the H.264 row has five zero bytes
// in front and is still found.
TEST(Recognise, VideoPayloadTable) {
  const struct {
    const char* name;
    Bytes bytes;
    const char* codec;  // nullptr: nullopt
  } cases[] = {
      {"Mpeg2", join({sequence_header({}), sequence_extension({})}), "mpeg2video"},
      {"Mpeg1", join({sequence_header({}), kGop}), "mpeg1video"},
      {"H264", join({zeros(5), h264_sps({})}), "h264"},
      {"Hevc", hevc_sps({}), "hevc"},
      {"Mpeg4", join({vol({}), kVop}), "mpeg4"},
      {"GopOnly", kGop, nullptr},
      {"Ac3IsNotVideo", join({frame(ac3_header({}), 1792), ac3_header({})}), nullptr},
      {"Zeros", zeros(100), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<es::StreamInfo> got = es::recognise_video_payload(c.bytes);
    ASSERT_EQ(got.has_value(), c.codec != nullptr);
    // The rows without a codec have nothing more to compare.
    if (!got) continue;
    EXPECT_EQ(std::string(es::codec_name(got->codec)), c.codec);
    EXPECT_EQ(es::kind_name(got->kind), std::string("video"));
  }
}

// Each kind has a name of its own, and expect_info relies on these names in its failure messages.
TEST(Recognise, KindNames) {
  const std::pair<Kind, std::string> cases[] = {
      {Kind::video, "video"}, {Kind::audio, "audio"},     {Kind::subtitle, "subtitle"},
      {Kind::data, "data"},   {Kind::padding, "padding"}, {Kind::navigation, "navigation"}};
  for (const auto& [kind, name] : cases) EXPECT_EQ(es::kind_name(kind), name);
}

// ---- real streams ------------------------------------------------------------------------

Bytes read_fixture(const std::string& name) {
  // The directory comes from a macro that the build sets to a string literal. Binary mode keeps
  // the bytes as they are on every platform.
  std::ifstream file(std::string(KAVOTRIN_SOURCE_DIR "/tests/data/es/") + name, std::ios::binary);
  // A file that cannot be opened gives no bytes and no error, so the callers that test whole files
  // first check the size.
  return Bytes(std::istreambuf_iterator<char>(file), {});
}

// One fixture with the key it would have in a program stream, and the facts to expect. The
// substream is -1 except for the AC-3, E-AC-3 and DTS files.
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
    {"high.h264",
     0xE0,
     -1,
     "h264",
     "h264",
     {.width = 320, .height = 240, .frame_rate_num = 25, .frame_rate_den = 1}},
    {"cropped_baseline.h264",
     0xE0,
     -1,
     "h264",
     "h264",
     {.width = 200, .height = 120, .frame_rate_num = 25, .frame_rate_den = 1}},
    {"windowed.hevc",
     0xE0,
     -1,
     "hevc",
     "hevc",
     {.width = 196, .height = 116, .frame_rate_num = 25, .frame_rate_den = 1}},
    // ffprobe's 25/1 comes from the time stamps: the layer has no fixed VOP rate to tell it.
    {"simple.m4v", 0xE0, -1, "mpeg4", "m4v", {.width = 176, .height = 144}},
    {"stereo48k.mp2",
     0xC0,
     -1,
     "mp2",
     "mp2",
     {.bit_rate = 192000, .sample_rate = 48000, .channels = 2, .channel_layout = "stereo"}},
    {"mono22k.mp3",
     0xC0,
     -1,
     "mp3",
     "mp3",
     {.bit_rate = 32000, .sample_rate = 22050, .channels = 1, .channel_layout = "mono"}},
    {"surround44k.ac3",
     0xBD,
     0x80,
     "ac3",
     "ac3",
     {.bit_rate = 384000, .sample_rate = 44100, .channels = 6, .channel_layout = "5.1(side)"}},
    {"stereo48k.eac3",
     0xBD,
     0x80,
     "eac3",
     "eac3",
     {.bit_rate = 96000, .sample_rate = 48000, .channels = 2, .channel_layout = "stereo"}},
    {"surround48k.dts",
     0xBD,
     0x88,
     "dts",
     "dts",
     {.bit_rate = 1411200,
      .sample_rate = 48000,
      .channels = 6,
      .profile = "DTS",
      .channel_layout = "5.1(side)"}},
};

TEST(RealStreams, FactsAgreeWithFfprobe) {
  for (const RealCase& c : kRealCases) {
    SCOPED_TRACE(c.file);
    const Bytes bytes = read_fixture(c.file);
    // Catches a missing or truncated fixture before its empty result is mistaken for a parser
    // failure.
    ASSERT_GT(bytes.size(), 512u);
    // The LPCM header is left out, since none of these fixtures needs it.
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
    // The whole file's answer is the reference here, so this test checks only that prefixes are
    // consistent. The test above checks the answer itself.
    const es::StreamInfo whole = es::recognise(c.stream_id, c.substream, bytes);
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      // A view of the file, not a copy, which matters because one is made for every length.
      const std::span<const std::uint8_t> prefix(bytes.data(), n);
      const es::StreamInfo got = es::recognise(c.stream_id, c.substream, prefix);
      // Neither a rate nor a width: this prefix has told nothing yet, which is allowed at any
      // length.
      if (got.facts.sample_rate == 0 && got.facts.width == 0) continue;
      // The codec is not compared here, since an MPEG-2 prefix that ends before its sequence
      // extension reads as MPEG-1.
      ASSERT_EQ(got.facts.sample_rate, whole.facts.sample_rate) << n;
      ASSERT_EQ(got.facts.channels, whole.facts.channels) << n;
      ASSERT_EQ(got.facts.width, whole.facts.width) << n;
      ASSERT_EQ(got.facts.height, whole.facts.height) << n;
    }
    const bool audio = c.stream_id != 0xE0;
    // Audio only, as its frames repeat their header. Starting up to 63 bytes late loses the first
    // header, and the facts have to come from a later frame.
    for (std::size_t skip = 1; audio && skip < 64; ++skip) {
      const std::span<const std::uint8_t> late(bytes.data() + skip, bytes.size() - skip);
      const es::StreamInfo got = es::recognise(c.stream_id, c.substream, late);
      ASSERT_EQ(got.facts.sample_rate, whole.facts.sample_rate) << skip;
      ASSERT_EQ(got.facts.channels, whole.facts.channels) << skip;
      // The bit rate is checked too, since a false sync word inside the frame could have the right
      // sample rate by chance.
      ASSERT_EQ(got.facts.bit_rate, whole.facts.bit_rate) << skip;
    }
  }
}

// Streams whose container does not name the codec: recognise_audio_payload and
// recognise_video_payload on the start of every fixture.
struct PayloadCase {
  // No stream id or substream here: the payload functions get only the bytes.
  const char* file;
  es::Kind kind;
  const char* codec;
  const char* extension;
  es::Facts facts;  // what ffprobe -show_streams says (video's other facts: video_facts_test)
};

// The AAC and LATM fixtures are tested only here, not in the table by stream id.
const PayloadCase kPayloadCases[] = {
    {"stereo44k.aac",
     Kind::audio,
     "aac",
     "aac",
     {.sample_rate = 44100, .channels = 2, .profile = "LC", .channel_layout = "stereo"}},
    {"surround48k.aac",
     Kind::audio,
     "aac",
     "aac",
     {.sample_rate = 48000, .channels = 6, .profile = "LC", .channel_layout = "5.1"}},
    {"mono48k.latm",
     Kind::audio,
     "aac_latm",
     "latm",
     {.sample_rate = 48000, .channels = 1, .profile = "LC", .channel_layout = "mono"}},
    {"stereo22k.latm",
     Kind::audio,
     "aac_latm",
     "latm",
     {.sample_rate = 22050, .channels = 2, .profile = "LC", .channel_layout = "stereo"}},
    {"stereo48k.mp2",
     Kind::audio,
     "mp2",
     "mp2",
     {.bit_rate = 192000, .sample_rate = 48000, .channels = 2, .channel_layout = "stereo"}},
    {"mono22k.mp3",
     Kind::audio,
     "mp3",
     "mp3",
     {.bit_rate = 32000, .sample_rate = 22050, .channels = 1, .channel_layout = "mono"}},
    {"surround44k.ac3",
     Kind::audio,
     "ac3",
     "ac3",
     {.bit_rate = 384000, .sample_rate = 44100, .channels = 6, .channel_layout = "5.1(side)"}},
    {"stereo48k.eac3",
     Kind::audio,
     "eac3",
     "eac3",
     {.bit_rate = 96000, .sample_rate = 48000, .channels = 2, .channel_layout = "stereo"}},
    {"surround48k.dts",
     Kind::audio,
     "dts",
     "dts",
     {.bit_rate = 1411200,
      .sample_rate = 48000,
      .channels = 6,
      .profile = "DTS",
      .channel_layout = "5.1(side)"}},
    {"high.h264",
     Kind::video,
     "h264",
     "h264",
     {.width = 320, .height = 240, .frame_rate_num = 25, .frame_rate_den = 1}},
    {"cropped_baseline.h264",
     Kind::video,
     "h264",
     "h264",
     {.width = 200, .height = 120, .frame_rate_num = 25, .frame_rate_den = 1}},
    {"windowed.hevc",
     Kind::video,
     "hevc",
     "hevc",
     {.width = 196, .height = 116, .frame_rate_num = 25, .frame_rate_den = 1}},
    {"simple.m4v", Kind::video, "mpeg4", "m4v", {.width = 176, .height = 144}},
    {"twelve_fps.m2v",
     Kind::video,
     "mpeg2video",
     "m2v",
     {.width = 64, .height = 48, .aspect_ratio = "4:3", .frame_rate_num = 12, .frame_rate_den = 1}},
    {"film.m1v",
     Kind::video,
     "mpeg1video",
     "m1v",
     {.width = 352, .height = 240, .frame_rate_num = 24000, .frame_rate_den = 1001}},
};

// Chooses the function by kind, so one table can hold both. Everything that is not audio goes to
// the video function.
std::optional<es::StreamInfo> payload_info(es::Kind kind, std::span<const std::uint8_t> b) {
  return kind == Kind::audio ? es::recognise_audio_payload(b) : es::recognise_video_payload(b);
}

TEST(RealStreams, PayloadAloneTellsWhatFfprobeSays) {
  for (const PayloadCase& c : kPayloadCases) {
    SCOPED_TRACE(c.file);
    const Bytes bytes = read_fixture(c.file);
    ASSERT_GT(bytes.size(), 512u);
    const std::optional<es::StreamInfo> got = payload_info(c.kind, bytes);
    ASSERT_TRUE(got);
    expect_info(*got, c.kind, c.codec, c.extension, c.facts);
    // Audio is not taken for video, nor video for audio.
    EXPECT_FALSE(payload_info(c.kind == Kind::audio ? Kind::video : Kind::audio, bytes));
  }
}

// Every prefix tells nothing or the same codec and facts; an audio payload must start with its
// frame, so one that starts a few bytes into it tells nothing.
TEST(RealStreams, PayloadEveryPrefixAndLateStart) {
  for (const PayloadCase& c : kPayloadCases) {
    SCOPED_TRACE(c.file);
    const Bytes bytes = read_fixture(c.file);
    const std::optional<es::StreamInfo> whole = payload_info(c.kind, bytes);
    ASSERT_TRUE(whole);
    // The result for each length is compared with the whole file's. No answer is accepted, a
    // different one is not.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      const std::optional<es::StreamInfo> got =
          payload_info(c.kind, std::span<const std::uint8_t>(bytes.data(), n));
      if (!got) continue;
      // Cut before its sequence extension, MPEG-2 reads as MPEG-1 (see parse_mpeg_video).
      if (got->codec == es::Codec::mpeg1video && whole->codec == es::Codec::mpeg2video) {
        continue;
      }
      ASSERT_EQ(got->codec, whole->codec) << n;
      // A prefix may name the codec before it can give facts, for instance a LATM frame whose
      // configuration is cut. The codec has been checked by then.
      if (got->facts.sample_rate == 0 && got->facts.width == 0) continue;
      ASSERT_EQ(got->facts.sample_rate, whole->facts.sample_rate) << n;
      ASSERT_EQ(got->facts.channels, whole->facts.channels) << n;
      ASSERT_EQ(got->facts.width, whole->facts.width) << n;
      ASSERT_EQ(got->facts.height, whole->facts.height) << n;
    }
    for (std::size_t skip = 1; c.kind == Kind::audio && skip < 64; ++skip) {
      // The opposite of the late start above: with no stream id to rely on, audio that does not
      // begin with a frame has to stay unrecognised, even though a later frame is there.
      EXPECT_FALSE(es::recognise_audio_payload(
          std::span<const std::uint8_t>(bytes.data() + skip, bytes.size() - skip)))
          << skip;
    }
  }
}

// An MPEG-2 stream cut after its headers holds slices only, whose start codes 0x01..0xaf are
// NAL headers and video object layer start codes too: with the slice data of real streams and
// their slice start codes rewritten to each of those values (the rows of pictures up to 2800
// lines), nothing is found and the stream stays undecided.
TEST(RealStreams, Mpeg2SlicesAreNotOtherVideo) {
  for (const char* file : {"pal.m2v", "ntsc_wide.m2v", "twelve_fps.m2v"}) {
    SCOPED_TRACE(file);
    const Bytes whole = read_fixture(file);
    std::size_t first_slice = 0;
    // Looks for the first 00 00 01 followed by 0x01 to 0xAF. The sequence, extension and group
    // start codes are above that range, so all headers in front are passed over.
    while (first_slice + 4 <= whole.size() &&
           !(whole[first_slice] == 0 && whole[first_slice + 1] == 0 &&
             whole[first_slice + 2] == 1 && whole[first_slice + 3] >= 0x01 &&
             whole[first_slice + 3] <= 0xAF)) {
      ++first_slice;
    }
    // Fails when the loop ran to the end without finding a slice.
    ASSERT_LT(first_slice + 4, whole.size());
    // Keeps the whole rest of the file. It must hold no second sequence header, or the stream
    // would rightly be recognised as MPEG-2.
    const Bytes slices(whole.begin() + static_cast<std::ptrdiff_t>(first_slice), whole.end());
    // Still video by its stream id, but with no codec and no facts.
    expect_info(es::recognise(0xE0, -1, slices), Kind::video, nullptr, "bin", {});
    EXPECT_FALSE(es::recognise_video_payload(slices));
    // Covers values that look like H.264 and HEVC unit headers, such as 0x67 and 0x42, and the
    // layer codes 0x20 to 0x2F.
    for (int code = 0x01; code <= 0xAF; ++code) {
      SCOPED_TRACE(code);
      // A fresh copy for each value, so that every round starts from the original slice codes.
      Bytes b = slices;
      int rewritten = 0;
      for (std::size_t i = 0; i + 3 < b.size(); ++i) {
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] >= 0x01 && b[i + 3] <= 0xAF) {
          b[i + 3] = static_cast<std::uint8_t>(code);
          ++rewritten;
        }
      }
      // Makes sure that something was rewritten. Without it, a mistake in the search would let all
      // rounds pass on unchanged bytes.
      ASSERT_GT(rewritten, 0);
      EXPECT_FALSE(es::find_video_codec(b));
      // Checked through the stream id as well, since recognise looks for a sequence header before
      // it turns to the other codecs.
      EXPECT_EQ(es::recognise(0xE0, -1, b).codec, es::Codec::unknown);
    }
  }
}

}  // namespace
