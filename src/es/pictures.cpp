#include "es/pictures.h"

#include "es/nal_unit.h"

namespace es {

int pictures_begun(Codec codec, std::span<const std::uint8_t> bytes) {
  int count = 0;
  for (std::size_t i = next_nal_start_code(bytes, 0); i < bytes.size();
       i = next_nal_start_code(bytes, i + 3)) {
    const std::uint8_t code = bytes[i + 3];  // next_nal_start_code leaves a byte after it
    switch (codec) {
      case Codec::mpeg1video:
      case Codec::mpeg2video:
        count += code == 0x00;
        break;
      case Codec::mpeg4:
        count += code == 0xB6;
        break;
      case Codec::h264: {
        const int type = code & 0x1F;
        count += (type == 1 || type == 5) && (code & 0x80) == 0 && i + 4 < bytes.size() &&
                 (bytes[i + 4] & 0x80) != 0;
        break;
      }
      case Codec::hevc: {
        const int type = (code >> 1) & 0x3F;
        count += (code & 0x80) == 0 && (type <= 9 || (type >= 16 && type <= 21)) &&
                 i + 5 < bytes.size() && (bytes[i + 5] & 0x80) != 0;
        break;
      }
      default:
        return 0;
    }
  }
  return count;
}

}  // namespace es
