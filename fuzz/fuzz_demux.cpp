// libFuzzer target: the whole split, in process, on the fuzzer's bytes.
// The first byte chooses the options (trace level -1..2, quiet); the rest is the stream.
// Checks, on every input:
//   - the run ends, with status 0 or 1;
//   - neither output is larger than the stream;
//   - each output is a subsequence of the stream (its bytes, in stream order);
//   - for inputs up to 8 KiB, every output channel equals the plain one-bit-at-a-time
//     splitter's, byte for byte.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "check.h"
#include "frontend/program.h"
#include "literal_splitter.h"

namespace {

bool is_subsequence(const std::string& part, const std::uint8_t* data, std::size_t size) {
  std::size_t at = 0;
  for (const char c : part) {
    const void* found = at < size ? std::memchr(data + at, c, size - at) : nullptr;
    if (found == nullptr) return false;
    at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - data) + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const RunSettings settings{(data[0] & 3) - 1, (data[0] & 4) != 0};
  const std::uint8_t* stream = data + 1;
  const std::size_t length = size - 1;

  const MemoryRun run = split_memory({stream, length}, settings);
  check(run.status == 0 || run.status == 1, "status is 0 or 1");
  check(run.video.size() <= length, "video no larger than the input");
  check(run.audio.size() <= length, "audio no larger than the input");
  check(is_subsequence(run.video, stream, length), "video holds input bytes in input order");
  check(is_subsequence(run.audio, stream, length), "audio holds input bytes in input order");

  if (length <= 8192) {
    const MemoryRun plain =
        literal::split(std::vector<std::uint8_t>(stream, stream + length), settings);
    check(run.status == plain.status, "status equals the plain splitter's");
    check(run.video == plain.video, "video equals the plain splitter's");
    check(run.audio == plain.audio, "audio equals the plain splitter's");
    check(run.out == plain.out, "standard output equals the plain splitter's");
    check(run.err == plain.err, "standard error equals the plain splitter's");
  }
  return 0;
}
