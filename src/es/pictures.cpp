/*
 * Walks the start codes in each piece of payload and counts those that open a picture. For the
 * MPEG codecs the byte after the prefix settles it. For H.264 and HEVC each NAL unit is first
 * sorted by its header, and two flags kept between calls then decide whether it opens an access
 * unit, so pieces must be fed in stream order.
 */
#include "es/pictures.h"

#include "es/nal_unit.h"

namespace es {

namespace {

enum class Nal { kOther, kLeading, kFirstSlice, kSlice };

// What the NAL unit whose header starts at `at` is to the access units, or nullopt-like
// kOther when its header bytes lie past the end.
Nal h264_nal(std::span<const std::uint8_t> b, std::size_t at) {
  const int type = b[at] & 0x1F;
  if ((b[at] & 0x80) != 0) return Nal::kOther;
  if (type == 1 || type == 5) {
    if (at + 1 >= b.size()) return Nal::kOther;
    // first_mb_in_slice is an Exp-Golomb code, in which 0 is the single bit 1, so a set top bit
    // means macroblock 0.
    return (b[at + 1] & 0x80) != 0 ? Nal::kFirstSlice : Nal::kSlice;
  }
  if ((type >= 6 && type <= 9) || (type >= 14 && type <= 18)) return Nal::kLeading;
  return Nal::kOther;
}

Nal hevc_nal(std::span<const std::uint8_t> b, std::size_t at) {
  if ((b[at] & 0x80) != 0) return Nal::kOther;
  const int type = (b[at] >> 1) & 0x3F;
  if (type <= 9 || (type >= 16 && type <= 21)) {
    if (at + 2 >= b.size()) return Nal::kOther;
    return (b[at + 2] & 0x80) != 0 ? Nal::kFirstSlice : Nal::kSlice;
  }
  if ((type >= 32 && type <= 35) || type == 39 || (type >= 41 && type <= 44) ||
      (type >= 48 && type <= 55)) {
    return Nal::kLeading;
  }
  return Nal::kOther;
}

}  // namespace

int PictureCounter::feed(std::span<const std::uint8_t> bytes) {
  int count = 0;
  const bool nal = codec_ == Codec::h264 || codec_ == Codec::hevc;
  if (!nal && codec_ != Codec::mpeg1video && codec_ != Codec::mpeg2video &&
      codec_ != Codec::mpeg4) {
    return 0;
  }
  for (std::size_t i = next_nal_start_code(bytes, 0); i < bytes.size();
       i = next_nal_start_code(bytes, i + 3)) {
    const std::size_t at = i + 3;  // next_nal_start_code leaves a byte after the prefix
    if (!nal) {
      count += bytes[at] == (codec_ == Codec::mpeg4 ? 0xB6 : 0x00);
      continue;
    }
    switch (codec_ == Codec::h264 ? h264_nal(bytes, at) : hevc_nal(bytes, at)) {
      case Nal::kLeading:
        // A run of leading units counts once: with delimiter, SPS, PPS and first slice, the
        // delimiter adds one, the parameter sets find after_slice_ false, and the slice finds
        // begun_ set.
        if (after_slice_) {
          ++count;
          begun_ = true;
          after_slice_ = false;
        }
        break;
      case Nal::kFirstSlice:
        if (!begun_) ++count;
        begun_ = false;
        after_slice_ = true;
        break;
      case Nal::kSlice:
        // Clearing begun_ here too keeps a picture whose first slice was not seen from swallowing
        // the next picture's first slice.
        begun_ = false;
        after_slice_ = true;
        break;
      case Nal::kOther:
        break;
    }
  }
  return count;
}

}  // namespace es
