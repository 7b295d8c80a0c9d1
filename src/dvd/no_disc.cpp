// The build without libdvdread: discs are recognised, and refused with a word on what to do.
#include "dvd/disc.h"

namespace dvd {

bool discs_supported() { return false; }

std::unique_ptr<Disc> Disc::open(const std::string&, std::string& error) {
  error = "DVD input needs libdvdread, and this kavotrin was built without it (install "
          "libdvdread-dev and build it again)";
  return nullptr;
}

}  // namespace dvd
