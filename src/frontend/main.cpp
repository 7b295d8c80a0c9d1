#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "frontend/program.h"

int main(int argc, char** argv) {
  // A standard stream that was closed on start would hand its number to the first file opened,
  // and progress would land in an output file. Park /dev/null there, opened the wrong way
  // round so that a write to it still fails and is reported.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1) {
      const int spare = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
      if (spare >= 0 && spare != fd) {
        ::dup2(spare, fd);
        ::close(spare);
      }
    }
  }
  // On a terminal every progress character shows as its packet is reached. Into a file or a
  // pipe, standard output keeps the C library's own buffering, and standard error stays
  // unbuffered, so a merged capture (2>&1) interleaves warnings as a stdio program's would.
  if (::isatty(STDOUT_FILENO)) std::setvbuf(stdout, nullptr, _IONBF, 0);
  return run_program(std::vector<std::string>(argv, argv + argc), stdout, stderr);
}
