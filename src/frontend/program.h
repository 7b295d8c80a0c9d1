#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "common/run_settings.h"

// The whole program: `args` as main() receives them (program name first). Writes to the two
// streams given for standard output and standard error and returns the exit status: 0 after a
// normal run or the usage text, 1 after a fatal error.
int run_program(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

// One split of an input held in memory, with everything the run writes held in memory too.
// The same path as run_program from the start of reading on (for tests and fuzzing).
struct MemoryRun {
  std::string video;
  std::string audio;
  std::string out;
  std::string err;
  int status = 0;
};
MemoryRun split_memory(std::span<const std::uint8_t> input, const RunSettings& settings);
