// Writes the seed corpus for fuzz_demux into the folder named by argv[1]: streams built field
// by field (every kind of structure and header, MPEG-1 and MPEG-2), some of them cut short,
// and the start of the sample stream (argv[2]) and of each FILE after it. Each file starts with the
// options byte fuzz_demux reads.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "support/stream_builder.h"

namespace {

void write_seed(const std::string& folder, const std::string& name, std::uint8_t options,
                const Bytes& stream) {
  std::ofstream out(folder + "/" + name, std::ios::binary);
  out.put(static_cast<char>(options));
  out.write(reinterpret_cast<const char*>(stream.data()),
            static_cast<std::streamsize>(stream.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: make_corpus FOLDER SAMPLE [FILE...]\n");
    return 2;
  }
  const std::string folder = argv[1];
  const Bytes minimal =
      join({pack_header(0, 1750), system_header({.streams = {{0xE0, 1, 46}, {0xC0, 0, 32}}}),
            packet(0xE0, counting_bytes(6)), packet(0xC0, counting_bytes(4, 0x80)), end_code()});
  const Bytes headers =
      join({pack_header(0x1ABCDEF01ull, 1750),
            packet(0xE0, counting_bytes(20), {.stuffing = 2, .std_buffer = {{1, 46}}, .pts = 9}),
            packet(0xC0, counting_bytes(9), {.pts = 3, .dts = 1}), packet(0xBF, {0xFF, 0x40}),
            packet(0xBE, {0xFF, 0xFF}), packet(0xE0, {1, 2}, {.marker_byte = 0x80}),
            packet(0xE0, {}, {.pts = 1, .packet_length = 3}), Bytes{0x00, 0x00, 0x01, 0x00},
            end_code()});
  write_seed(folder, "minimal", 0x03, minimal);
  write_seed(folder, "minimal-quiet", 0x04, minimal);
  write_seed(folder, "headers-v2", 0x03, headers);
  write_seed(folder, "headers-v1", 0x02, headers);
  write_seed(folder, "cut-in-system-header", 0x03, Bytes(minimal.begin(), minimal.begin() + 20));
  write_seed(folder, "cut-in-payload", 0x03, Bytes(headers.begin(), headers.begin() + 40));
  write_seed(folder, "no-end-code", 0x00, Bytes(minimal.begin(), minimal.end() - 4));
  write_seed(folder, "three-bytes", 0x03, {0x00, 0x00, 0x01});
  const Bytes mpeg2 =
      join({pack_header_mpeg2(0x100000005ull, 25200, 2),
            system_header({.streams = {{0xE0, 1, 46}, {0xC0, 0, 32}}}),
            raw_packet(0xBC, {0x80, 0x01}), pes_packet(0xE0, counting_bytes(10), {.pts = 0x123}),
            pes_packet(0xC0, counting_bytes(4), {.pts = 2, .dts = 1, .header_stuffing = 2}),
            raw_packet(0xBE, {0xFF, 0xFF}), pes_packet(0xBD, {1, 2}),
            pes_packet(0xE0, {}, {.pts = 1, .header_data_length = 9, .packet_length = 4}),
            pack_header(0, 1), pes_packet(0xE0, {1}), end_code()});
  write_seed(folder, "mpeg2-v2", 0x03, mpeg2);
  write_seed(folder, "mpeg2-cut", 0x03, Bytes(mpeg2.begin(), mpeg2.begin() + 30));

  for (int i = 2; i < argc; ++i) {
    std::ifstream file(argv[i], std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::size_t head = std::min<std::size_t>(bytes.size(), 6000);
    const Bytes start(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(head));
    write_seed(folder, "file-" + std::to_string(i - 1), 0x03, start);
    // The same start read by --all (bits 3-4: 1), --list=json (2), --video=80 --audio=a0 (3).
    write_seed(folder, "file-" + std::to_string(i - 1) + "-all", 0x0C, start);
    write_seed(folder, "file-" + std::to_string(i - 1) + "-list", 0x14, start);
    write_seed(folder, "file-" + std::to_string(i - 1) + "-chosen", 0x1C, start);
  }
  // Private stream 1 substreams: AC-3, LPCM, a subpicture, one too short for its header.
  const Bytes substreams =
      join({pack_header_mpeg2(0, 1000), pes_packet(0xBD, {0x80, 1, 0, 1, 0x0B, 0x77, 1, 2}),
            pes_packet(0xBD, {0xA0, 1, 0, 4, 0x00, 0x91, 0x80, 1, 2, 3, 4, 5, 6, 7, 8, 9}),
            pes_packet(0xBD, {0x20, 9, 9}), pes_packet(0xBD, {0x81, 1}), end_code()});
  write_seed(folder, "substreams-all", 0x0C, substreams);
  write_seed(folder, "substreams-chosen", 0x1C, substreams);
  return 0;
}
