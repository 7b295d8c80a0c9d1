// The plain splitter, in a translation unit of its own that is built without coverage
// instrumentation: it is the model the target is checked against, not code to explore, and
// its bit-at-a-time loops cost most of a run when instrumented.
#include "support/literal_split.h"

#include "support/literal_splitter.h"

MemoryRun literal_split(const std::uint8_t* data, std::size_t size, const RunSettings& settings) {
  return literal::split(std::vector<std::uint8_t>(data, data + size), settings);
}
