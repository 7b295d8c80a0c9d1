/*
 * Decides whether a path could be a DVD: a directory by the IFO file it holds, a regular file by
 * its ISO 9660 signature.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "dvd/disc.h"

namespace dvd {

namespace {

bool is_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool looks_like_disc(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) {
    return is_file(path + "/VIDEO_TS.IFO") || is_file(path + "/VIDEO_TS/VIDEO_TS.IFO") ||
           is_file(path + "/video_ts.ifo") || is_file(path + "/video_ts/video_ts.ifo");
  }
  if (!S_ISREG(st.st_mode)) return false;
  // An ISO 9660 image: "CD001" in the volume descriptor at sector 16.
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  char id[5] = {};
  // The identifier follows the descriptor's type byte, so it starts at 32769; a file under 32774
  // bytes reads short and is refused.
  const bool iso = ::pread(fd, id, sizeof id, 16 * 2048 + 1) == sizeof id && std::memcmp(id, "CD001", 5) == 0;
  ::close(fd);
  return iso;
}

}  // namespace dvd
