// The plain consumer: runs lent by a reader go to the file without a copy and are kept until
// the reader changes its buffer; runs in hand, and batches of equally spaced runs, are
// copied, each at its own size.
#include "sinks/sink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A lender whose buffer the test changes: it tells its borrowers first, as a reader does.
class Buffer final : public Lender {
 public:
  std::span<const std::uint8_t> ahead(std::size_t) override { return {}; }
  void change(std::vector<std::uint8_t>& bytes, std::uint8_t to) {
    release_borrowers();
    for (std::uint8_t& b : bytes) b = to;
  }
};

TEST(PlainSink, BatchesCopyEachRunAtItsSize) {
  // Three packets of 188 bytes: payload after a 4-byte header; sizes 184 and 183.
  std::vector<std::uint8_t> packets(3 * 188);
  for (std::size_t i = 0; i < packets.size(); ++i) packets[i] = static_cast<std::uint8_t>(i);
  struct Case {
    std::size_t size;
    std::size_t count;
  };
  for (const Case c : {Case{184, 3}, Case{183, 2}, Case{1, 3}}) {
    SCOPED_TRACE(c.size);
    std::string written;
    OutputFile file("stream 0100", "(memory)");
    file.attach_memory(&written);
    sinks::PlainSink sink(file);
    sink.runs({packets.data() + 4, c.size, 188, c.count});
    sink.close();
    std::string want;
    for (std::size_t k = 0; k < c.count; ++k) {
      want.append(reinterpret_cast<const char*>(packets.data()) + 4 + k * 188, c.size);
    }
    EXPECT_EQ(written, want);
  }
}

TEST(PlainSink, LentRunsAreWrittenBeforeTheLenderChangesThem) {
  std::vector<std::uint8_t> bytes(4096, 'a');
  Buffer lender;
  std::string written;
  OutputFile file("video", "(memory)");
  file.attach_memory(&written);
  sinks::PlainSink sink(file);
  sink.bytes(bytes.data(), bytes.size(), &lender);
  lender.change(bytes, 'b');  // the file gives its lent runs back first
  sink.bytes(bytes.data(), 10, nullptr);
  sink.close();
  EXPECT_EQ(written, std::string(4096, 'a') + std::string(10, 'b'));
}

}  // namespace
