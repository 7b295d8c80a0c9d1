#include "common/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "common/fatal_error.h"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Single bytes and lent runs, interleaved, more pieces than one writev takes and more single
// bytes than the byte buffer holds: the file holds them all, in order.
TEST(OutputFile, KeepsOrderOfBytesAndLentRunsThroughAFile) {
  char path[] = "/tmp/kavotrin-output-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  std::vector<std::uint8_t> lent(64 * 1024);
  std::mt19937 rng(7);
  for (auto& b : lent) b = static_cast<std::uint8_t>(rng());
  std::string expected;
  {
    OutputFile out("video", path);
    out.attach_fd(fd);
    for (int i = 0; i < 5000; ++i) {
      const std::size_t at = rng() % (lent.size() - 16);
      const std::size_t size = rng() % 16;
      out.write_borrowed(lent.data() + at, size);
      expected.append(reinterpret_cast<const char*>(lent.data() + at), size);
      for (int n = static_cast<int>(rng() % 8); n > 0; --n) {
        const auto byte = static_cast<std::uint8_t>(rng());
        out.put(byte);
        expected.push_back(static_cast<char>(byte));
      }
      if (i == 2500) out.flush();
    }
    out.close();
  }
  EXPECT_EQ(read_file(path), expected);
  ::unlink(path);
}

// After release_borrowed() the lender may overwrite its bytes: small amounts were copied,
// large ones written.
TEST(OutputFile, ReleasedBytesSurviveTheLenderReusingItsBuffer) {
  char path[] = "/tmp/kavotrin-output-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  std::vector<std::uint8_t> lender(100 * 1024);
  std::string expected;
  {
    OutputFile out("audio", path);
    out.attach_fd(fd);
    for (int block = 0; block < 40; ++block) {
      for (std::size_t i = 0; i < lender.size(); ++i) {
        lender[i] = static_cast<std::uint8_t>(block * 31 + i);
      }
      // Small blocks are copied, every fifth block is large enough to be written.
      const std::size_t run = block % 5 == 4 ? lender.size() : 1000 + block;
      for (std::size_t at = 0; at + 100 <= run; at += 300) {
        out.write_borrowed(lender.data() + at, 100);
        expected.append(reinterpret_cast<const char*>(lender.data() + at), 100);
        out.put(0xAB);
        expected.push_back(static_cast<char>(0xAB));
      }
      out.release_borrowed();
    }
    std::fill(lender.begin(), lender.end(), 0);
    out.close();
  }
  EXPECT_EQ(read_file(path), expected);
  ::unlink(path);
}

TEST(OutputFile, FailedWriteIsFatalAndNamesTheFile) {
  const int fd = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  OutputFile out("audio", "/dev/full");
  out.attach_fd(fd);
  const std::uint8_t bytes[] = {1, 2, 3};
  out.write_borrowed(bytes, sizeof bytes);
  try {
    out.close();
    FAIL() << "close() succeeded on /dev/full";
  } catch (const FatalError& e) {
    EXPECT_EQ(e.message, "Can't write audio output file /dev/full: No space left on device\n");
  }
  EXPECT_EQ(out.flush_for_exit(), "") << "a failure is reported once";
}

}  // namespace
