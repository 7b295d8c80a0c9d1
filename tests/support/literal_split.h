#pragma once

#include <cstddef>
#include <cstdint>

#include "frontend/program.h"

// The plain one-bit-at-a-time splitter of the tests on `size` bytes.
MemoryRun literal_split(const std::uint8_t* data, std::size_t size, const RunSettings& settings);
