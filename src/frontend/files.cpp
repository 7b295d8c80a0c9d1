/*
 * Opens input and output files and tells whether two names lead to one file. Both input openers go
 * through open_for_reading, which copes with standard input given by name. They and create_output
 * end in fatal_error on failure, while create_output_no_follow hands back -1 and a message. A
 * returned descriptor is the caller's to close.
 */
#include "frontend/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/fatal_error.h"

bool same_regular_file(const struct stat& a, const struct stat& b) {
  return S_ISREG(a.st_mode) && S_ISREG(b.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool names_file(const std::string& name, const struct stat& other) {
  struct stat st;
  // stat follows symbolic links, so a link to the file counts as the file; a name that cannot be
  // examined gives false.
  return ::stat(name.c_str(), &st) == 0 && same_regular_file(st, other);
}

namespace {

// Opens `name` for reading. Standard input by its name (/dev/stdin, /dev/fd/0) cannot be
// opened again when it is a socket (ENXIO): then its descriptor is taken as it is, as a
// pipe's would be through the name.
int open_for_reading(const std::string& name) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0 || errno != ENXIO) return fd;
  if (name != "/dev/stdin" && name != "/dev/fd/0" && name != "/proc/self/fd/0") return fd;
  const int copy = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
  // The caller reports errno, so the reason of the failed open is put back over fcntl's.
  if (copy < 0) errno = ENXIO;
  return copy;
}

}  // namespace

int open_input(const std::string& name) {
  const int fd = open_for_reading(name);
  struct stat st;
  // A directory opens for reading without an error, so it has to be found through fstat.
  if (fd < 0 || ::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    fatal_error(format_message("Input file %s not found\n", name.c_str()));
  }
  return fd;
}

int open_input_saying_why(const std::string& name) {
  if (name == "-") return 0;
  const int fd = open_for_reading(name);
  if (fd < 0) {
    fatal_error(format_message("Can't open input file %s: %s\n", name.c_str(), std::strerror(errno)));
  }
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    fatal_error(format_message("Input file %s is a directory\n", name.c_str()));
  }
  return fd;
}

int create_output(const std::string& name, const char* failure_format, bool with_reason) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    std::string message = format_message(failure_format, name.c_str());
    // The reason goes in front of the final newline; a message without one is left as it is.
    if (with_reason && !message.empty() && message.back() == '\n') {
      message.insert(message.size() - 1, std::string(": ") + std::strerror(errno));
    }
    fatal_error(message);
  }
  return fd;
}

int create_output_no_follow(const std::string& name, std::string& refusal) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd >= 0) return fd;
  // Saved at once, since lstat below may overwrite errno.
  const int error = errno;
  struct stat st;
  // ELOOP can also come from links in the directories of the path, so lstat checks that the name
  // itself is a link.
  if (error == ELOOP && ::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    refusal = format_message("Output file %s is a symbolic link: not followed", name.c_str());
  } else {
    refusal = format_message("Can't create output file %s: %s", name.c_str(), std::strerror(error));
  }
  return -1;
}
