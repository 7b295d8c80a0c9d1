// Writes the seed corpus for fuzz_demux into the folder named by argv[1]: streams built field
// by field (every kind of structure and header), some of them cut short, and the start of the
// sample stream (argv[2]). Each file starts with the options byte fuzz_demux reads.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "stream_builder.h"

namespace {

void write_seed(const std::string& folder, const std::string& name, std::uint8_t options,
                const Bytes& stream) {
  std::ofstream out(folder + "/" + name, std::ios::binary);
  out.put(static_cast<char>(options));
  out.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_corpus FOLDER SAMPLE\n");
    return 2;
  }
  const std::string folder = argv[1];
  const Bytes minimal = join({pack_header(0, 1750),
                              system_header({.streams = {{0xE0, 1, 46}, {0xC0, 0, 32}}}),
                              packet(0xE0, counting_bytes(6)), packet(0xC0, counting_bytes(4, 0x80)),
                              end_code()});
  const Bytes headers = join(
      {pack_header(0x1ABCDEF01ull, 1750), packet(0xE0, counting_bytes(20), {.stuffing = 2, .std_buffer = {{1, 46}}, .pts = 9}),
       packet(0xC0, counting_bytes(9), {.pts = 3, .dts = 1}), packet(0xBF, {0xFF, 0x40}),
       packet(0xBE, {0xFF, 0xFF}), packet(0xE0, {1, 2}, {.marker_byte = 0x80}),
       packet(0xE0, {}, {.pts = 1, .packet_length = 3}), Bytes{0x00, 0x00, 0x01, 0x00}, end_code()});
  write_seed(folder, "minimal", 0x03, minimal);
  write_seed(folder, "minimal-quiet", 0x04, minimal);
  write_seed(folder, "headers-v2", 0x03, headers);
  write_seed(folder, "headers-v1", 0x02, headers);
  write_seed(folder, "cut-in-system-header", 0x03, Bytes(minimal.begin(), minimal.begin() + 20));
  write_seed(folder, "cut-in-payload", 0x03, Bytes(headers.begin(), headers.begin() + 40));
  write_seed(folder, "no-end-code", 0x00, Bytes(minimal.begin(), minimal.end() - 4));
  write_seed(folder, "three-bytes", 0x03, {0x00, 0x00, 0x01});

  std::ifstream sample(argv[2], std::ios::binary);
  const Bytes bytes((std::istreambuf_iterator<char>(sample)), std::istreambuf_iterator<char>());
  if (bytes.size() > 6000) write_seed(folder, "sample-head", 0x03, Bytes(bytes.begin(), bytes.begin() + 6000));
  return 0;
}
