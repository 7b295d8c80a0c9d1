#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "common/run_settings.h"
#include "frontend/options.h"

namespace route {
struct StreamRecord;
}
namespace events {
class Consumer;
}
struct Listing;

// The whole program: `args` as main() receives them (program name first). Writes to the two
// streams given for standard output and standard error and returns the exit status: 0 after a
// normal run, the usage text, --help or --version; 1 after a fatal error, a bad combination
// of options, or (with --all and --list) an input that ends inside a structure.
int run_program(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

// One run on an input held in memory, with everything the run writes held in memory too.
// The same path as run_program from the start of reading on (for tests and fuzzing). The
// three-name call writes `video` and `audio`; --all writes `files`, by file name.
struct MemoryRun {
  std::string video;
  std::string audio;
  std::map<std::string, std::string> files;
  std::string out;
  std::string err;
  int status = 0;
};
// How the input reaches the reader: by default all of it in one block and one read; tests
// make the reader go block by block (`read_block` bytes, whole pages) and the reads deliver
// at most `max_read` bytes each, as from a pipe.
struct MemoryReads {
  std::size_t read_block = 0;  // 0: the input's size
  std::size_t max_read = SIZE_MAX;
};
MemoryRun split_memory(std::span<const std::uint8_t> input, const RunSettings& settings,
                       const LongOptions& options = {}, const MemoryReads& reads = {});

// A run whose streams go to the program that started it, not to files: what
// `kavotrin -q --list=json --all=PREFIX [--streams=ID,...] name` does, each file's payload
// handed to a sink of the consumer's instead.
class RunConsumer {
 public:
  virtual ~RunConsumer() = default;
  // At the first packet of each stream --all would write a file for (of those `streams`
  // names, when any): the sink its payload goes to, which must live until the run ends, or
  // nullptr to pass the stream over. May throw: the run ends, and the exception goes on up.
  virtual events::Consumer* open(const route::StreamRecord& record) = 0;
  // Once the whole input is read, just before the JSON listing is written: what it holds.
  virtual void listed(const Listing& listing) = 0;
};

// Runs `consumer` on the input file `name` ("-": standard input). The JSON listing goes to
// `out`, what the command line would write on standard error to `err`; returns the status
// the command line would end with. No FatalError leaves it.
// REQUIRES: every ID in `streams` is a stream ID or a PID (parse_stream_key, parse_pid).
int consume_input(const std::string& name, const std::vector<std::string>& streams,
                  RunConsumer& consumer, std::string& out, std::string& err);
