#include "common/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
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

// A pipe of one page whose reader takes 700 bytes at a time with pauses, while the writing
// thread is interrupted by a signal again and again (as a stop and a continue of the job do):
// a blocking writev into it returns short whenever a signal comes after part of it went in.
class SlowPipe {
 public:
  SlowPipe() {
    EXPECT_EQ(::pipe2(fds_, O_CLOEXEC), 0);
    EXPECT_GT(::fcntl(fds_[1], F_SETPIPE_SZ, 4096), 0);
    struct sigaction on_signal = {};
    on_signal.sa_handler = [](int) {};
    sigemptyset(&on_signal.sa_mask);
    on_signal.sa_flags = 0;  // no SA_RESTART: an interrupted write returns what it wrote
    ::sigaction(SIGUSR1, &on_signal, &old_);
    reader_ = std::thread([this] {
      char piece[700];
      for (;;) {
        const ssize_t n = ::read(fds_[0], piece, sizeof piece);
        if (n > 0) {
          got_.append(piece, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(20));
      }
    });
    signaller_ = std::thread([this, writer = ::pthread_self()] {
      while (!done_) {
        ::pthread_kill(writer, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::microseconds(30));
      }
    });
  }
  ~SlowPipe() { finish(); }
  int write_end() const { return fds_[1]; }
  // Call once the write end is closed: all the reader got.
  std::string finish() {
    if (!done_.exchange(true)) {
      signaller_.join();
      reader_.join();
      ::close(fds_[0]);
      ::sigaction(SIGUSR1, &old_, nullptr);
    }
    return got_;
  }

 private:
  int fds_[2] = {-1, -1};
  struct sigaction old_ = {};
  std::atomic<bool> done_{false};
  std::string got_;
  std::thread reader_, signaller_;
};

// Into a pipe that takes part of a writev and then returns, again and again: every byte once,
// in order. The pipe is first shown to make writev return short.
TEST(OutputFile, ShortWritesIntoASlowPipeLoseAndRepeatNothing) {
  std::vector<std::uint8_t> lent(1 << 20);
  std::mt19937 rng(11);
  for (auto& b : lent) b = static_cast<std::uint8_t>(rng());
  {
    SlowPipe pipe;
    int short_writes = 0;
    std::size_t at = 0;
    while (at < lent.size()) {
      iovec piece = {lent.data() + at, std::min<std::size_t>(lent.size() - at, 64 * 1024)};
      const ssize_t n = ::writev(pipe.write_end(), &piece, 1);
      if (n < 0 && errno == EINTR) continue;
      ASSERT_GT(n, 0);
      if (static_cast<std::size_t>(n) < piece.iov_len) ++short_writes;
      at += static_cast<std::size_t>(n);
    }
    ::close(pipe.write_end());
    EXPECT_EQ(pipe.finish().size(), lent.size());
    ASSERT_GT(short_writes, 0) << "the pipe never made writev return short";
  }
  SlowPipe pipe;
  std::string expected;
  {
    OutputFile out("video", "(pipe)");
    out.attach_fd(pipe.write_end());
    std::size_t at = 0;
    for (int i = 0; at < lent.size() - 70000; ++i) {
      // Lent runs of every size, a single byte now and then: pieces of both kinds in a writev.
      const std::size_t size = i % 5 == 0 ? rng() % 600 : rng() % 60000;
      out.write_borrowed(lent.data() + at, size);
      expected.append(reinterpret_cast<const char*>(lent.data() + at), size);
      at += size;
      if (i % 3 == 0) {
        out.put(static_cast<std::uint8_t>(i));
        expected.push_back(static_cast<char>(i));
      }
      if (i % 7 == 0) out.release_borrowed();
    }
    out.close();
  }
  const std::string got = pipe.finish();
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected) << "the bytes differ";
}

}  // namespace
