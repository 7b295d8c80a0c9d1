// list_streams INPUT: one line per stream of INPUT, "ID KIND CODEC BYTES"; exit status 0
// when the input was listed, else 1 with the message on standard error.
#include <kavotrin/kavotrin.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: list_streams INPUT\n");
    return 1;
  }
  const kavotrin::Result result = kavotrin::list_input(argv[1]);
  if (!result.ok) {
    std::fprintf(stderr, "%s\n", result.error.message.c_str());
    return 1;
  }
  for (const kavotrin::Stream& s : result.listing.streams) {
    std::printf("%s %s %s %llu\n", s.id.c_str(), s.kind.c_str(),
                s.codec.empty() ? "-" : s.codec.c_str(), static_cast<unsigned long long>(s.bytes));
  }
  return 0;
}
