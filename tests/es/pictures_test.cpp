// Pictures begun in a video stream's payload, fed in pieces: each access unit once, at its
// first start code.
#include "es/pictures.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/stream_builder.h"

namespace {

using es::Codec;

// A start code, the bytes after it, and a little payload.
Bytes code(std::initializer_list<std::uint8_t> after) {
  Bytes b;
  for (const std::uint8_t byte : {0x00, 0x00, 0x01}) b.push_back(byte);
  for (const std::uint8_t byte : after) b.push_back(byte);
  for (const std::uint8_t byte : {0x11, 0x22}) b.push_back(byte);
  return b;
}

TEST(PictureCounter, AccessUnitsAsTheyBegin) {
  // H.264 NAL header bytes: AUD 0x09, SPS 0x67, PPS 0x68, SEI 0x06, IDR slice 0x65 and slice
  // 0x41, whose next byte's top bit is first_mb_in_slice == 0.
  const Bytes aud = code({0x09, 0xF0}), sps = code({0x67, 0x64}), pps = code({0x68, 0xEE});
  const Bytes idr_first = code({0x65, 0x88}), slice_first = code({0x41, 0x9A});
  const Bytes slice_more = code({0x41, 0x40});
  // HEVC two-byte NAL headers: VPS 0x40 01, SPS 0x42 01, IDR 0x26 01, TRAIL_R 0x02 01; the byte
  // after: first_slice_segment_in_pic_flag on top.
  const Bytes vps = code({0x40, 0x01, 0x0C}), hsps = code({0x42, 0x01, 0x01});
  const Bytes hidr = code({0x26, 0x01, 0xAF}), htrail = code({0x02, 0x01, 0xD0});
  const Bytes htrail_more = code({0x02, 0x01, 0x50});
  struct Case {
    const char* name;
    Codec codec;
    std::vector<Bytes> pieces;
    std::vector<int> counts;  // per piece
  };
  const Case cases[] = {
      {"MPEG-2: picture start codes, not the headers before them", Codec::mpeg2video,
       {join({code({0xB3}), code({0xB8}), code({0x00}), code({0x01})}), join({code({0x00}), code({0x00})})},
       {1, 2}},
      {"MPEG-4 visual: VOPs", Codec::mpeg4, {join({code({0xB0}), code({0xB6}), code({0xB6})})}, {2}},
      {"H.264 with delimiters: one each", Codec::h264,
       {join({aud, sps, pps, idr_first, slice_more}), join({aud, slice_first, aud, slice_first})},
       {1, 2}},
      {"H.264 without: each first slice", Codec::h264,
       {join({idr_first, slice_more, slice_first}), join({slice_more, slice_first})}, {2, 1}},
      {"H.264: the unit begun in one piece, its slice in the next", Codec::h264,
       {join({slice_first, aud, sps}), join({pps, idr_first, slice_more})}, {2, 0}},
      {"HEVC: parameter sets lead, then a slice of another picture", Codec::hevc,
       {join({vps, hsps, hidr, htrail_more}), join({htrail, htrail_more, htrail})}, {1, 2}},
      {"no picture in another codec", Codec::mp2, {code({0x00})}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    es::PictureCounter counter(c.codec);
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      EXPECT_EQ(counter.feed(c.pieces[i]), c.counts[i]) << "piece " << i;
    }
  }
}

// A start code whose telling byte lies past the end is not counted there.
TEST(PictureCounter, ATellingByteBeyondTheEndCountsNothing) {
  es::PictureCounter counter(Codec::mpeg2video);
  EXPECT_EQ(counter.feed(Bytes{0x00, 0x00, 0x01}), 0);
  es::PictureCounter nal(Codec::h264);
  EXPECT_EQ(nal.feed(Bytes{0x00, 0x00, 0x01, 0x65}), 0);  // first_mb_in_slice not in view
}

}  // namespace
