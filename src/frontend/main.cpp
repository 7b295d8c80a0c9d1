#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "frontend/program.h"

int main(int argc, char** argv) {
  // On a terminal every progress character shows as its packet is reached; into a file or a
  // pipe, standard output is buffered.
  if (::isatty(STDOUT_FILENO)) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
  } else {
    static char buffer[64 * 1024];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  }
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  return run_program(std::vector<std::string>(argv, argv + argc), stdout, stderr);
}
