#include "common/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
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

// Once the files of a run hold all the memory their buffers may have, a new file gets a small
// buffer; lent bytes released into it still survive the lender reusing its buffer, however
// many there are (more than the small buffer holds), and the file holds them in order.
TEST(OutputFile, ReleasedBytesSurviveInTheSmallBufferOfALateFile) {
  std::vector<std::unique_ptr<OutputFile>> earlier;
  for (int i = 0; i < 200; ++i) {  // 200 files of 16 KiB: more than the shared budget
    earlier.push_back(std::make_unique<OutputFile>("stream", "/dev/null"));
    const int fd = ::open("/dev/null", O_WRONLY);
    ASSERT_GE(fd, 0);
    earlier.back()->attach_fd(fd);
  }
  char path[] = "/tmp/kavotrin-output-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  std::vector<std::uint8_t> lender(32 * 1024);
  std::string expected;
  {
    OutputFile out("audio", path);
    out.attach_fd(fd);
    for (int block = 0; block < 30; ++block) {
      for (std::size_t i = 0; i < lender.size(); ++i) {
        lender[i] = static_cast<std::uint8_t>(block * 7 + i / 3);
      }
      // From 600 to 15,600 bytes a block: all below what release copies at most.
      for (int run = 0; run <= block % 6; ++run) {
        const std::uint8_t* const at = lender.data() + 1000 + 5000 * static_cast<std::size_t>(run);
        out.write_borrowed(at, 2600);
        expected.append(reinterpret_cast<const char*>(at), 2600);
        out.put(static_cast<std::uint8_t>(block));
        expected.push_back(static_cast<char>(block));
      }
      out.release_borrowed();
    }
    std::fill(lender.begin(), lender.end(), 0);
    out.close();
  }
  EXPECT_EQ(read_file(path), expected);
  ::unlink(path);
}

// Inline copies fill the own buffer up to its last byte and no further: a run that fits
// exactly the 16 KiB a file starts with, one a byte too long for the room left in the 32 KiB
// buffer that follows (a file filled by copies grows), and more.
TEST(OutputFile, AppendFillsTheBufferToItsLastByte) {
  char path[] = "/tmp/kavotrin-output-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  std::vector<std::uint8_t> data(64 * 1024);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13 + i / 256);
  std::string expected;
  {
    OutputFile out("video", path);
    out.attach_fd(fd);
    std::size_t at = 0;
    auto add = [&](std::size_t size, bool inline_copy) {
      if (inline_copy) {
        out.append(data.data() + at, size);
      } else {
        out.write(data.data() + at, size);
      }
      expected.append(reinterpret_cast<const char*>(data.data() + at), size);
      at += size;
    };
    add(16 * 1024 - 184, false);
    add(184, true);  // exactly the room left
    add(32 * 1024 - 183, false);
    add(184, true);  // one byte more than the room left
    add(184, true);
    add(5000, true);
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
