#pragma once

#include <cstdint>
#include <span>

#include "es/codec.h"

namespace es {

// Counts the pictures (access units) that begin in a video stream's payload, fed in order in
// pieces (a unit's payload, or the part of it in view). A picture begins at
//
//   mpeg1video, mpeg2video  its picture_start_code         00 00 01 00
//   mpeg4                   its vop_start_code             00 00 01 b6
//   h264, hevc              the first NAL unit of its access unit: an access unit delimiter,
//                           parameter set, SEI or other NAL unit that may lead one (H.264
//                           types 6-9, 14-18; HEVC 32-35, 39, 41-44, 48-55) after the last
//                           picture's slices, or else its first slice (H.264 types 1 and 5
//                           with first_mb_in_slice 0; HEVC 0-9 and 16-21 with
//                           first_slice_segment_in_pic_flag)
//
// A start code is counted in the piece its telling bytes lie in; one whose telling bytes lie
// past the end of a piece is not counted. Other codecs: no picture is counted.
class PictureCounter {
 public:
  explicit PictureCounter(Codec codec) : codec_(codec) {}
  // The pictures that begin in `bytes`.
  int feed(std::span<const std::uint8_t> bytes);

 private:
  Codec codec_;
  // H.264 and HEVC: a slice came after the last picture began, so that the next leading NAL
  // unit begins another; and a picture has begun with leading NAL units, its slice to come.
  bool after_slice_ = true;
  bool begun_ = false;
};

}  // namespace es
