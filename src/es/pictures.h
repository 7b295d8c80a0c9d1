#pragma once

#include <cstdint>
#include <span>

#include "es/codec.h"

namespace es {

// How many pictures begin in `bytes`, a piece of a video stream: the start codes that begin
// one, each picture counted once.
//
//   mpeg1video, mpeg2video  picture_start_code        00 00 01 00
//   mpeg4                   vop_start_code            00 00 01 b6
//   h264                    a slice (NAL unit type 1 or 5) whose first_mb_in_slice is 0:
//                           the first bit after its NAL header byte is 1
//   hevc                    a slice segment (NAL unit types 0..9, 16..21) that is the first
//                           of its picture: first_slice_segment_in_pic_flag, the first bit
//                           after the two header bytes
//
// A start code whose telling byte lies past the end is not counted. 0 for other codecs.
int pictures_begun(Codec codec, std::span<const std::uint8_t> bytes);

}  // namespace es
