#pragma once

// A check the tests of both readers share: however the reads of the input come (a pipe may
// give a byte at a time), a run says and writes exactly what the run with all of its input in
// view does.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include "frontend/program.h"

// Splits `input` read in blocks of 4096 bytes, no read delivering more than `max_read`, for
// each of `max_reads`; expects the status, standard output and error, and the files of
// `whole`, the run of the same input and options with all of it in one read.
inline void expect_same_in_pieces(std::span<const std::uint8_t> input, const RunSettings& settings,
                                  const LongOptions& options, const MemoryRun& whole,
                                  std::initializer_list<std::size_t> max_reads) {
  for (const std::size_t max_read : max_reads) {
    SCOPED_TRACE("read in blocks of 4096, reads of " + std::to_string(max_read) + " bytes");
    const MemoryRun pieces = split_memory(input, settings, options, {4096, max_read});
    EXPECT_EQ(pieces.status, whole.status);
    EXPECT_EQ(pieces.err, whole.err);
    EXPECT_EQ(pieces.out, whole.out);
    EXPECT_TRUE(pieces.files == whole.files);
  }
}
