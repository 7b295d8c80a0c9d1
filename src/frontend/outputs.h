#pragma once

#include <sys/stat.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/output_file.h"
#include "events/events.h"
#include "frontend/program.h"
#include "route/router.h"
#include "sinks/pgs.h"
#include "sinks/vobsub.h"

// The output factory: one run's output files, real or in memory, each with the consumer that
// writes it (chosen by the stream's codec), and --all's names for them.

// What --all's subtitle writers ask of the run: the zero PGS times are measured from; for
// VobSub, the index file beside the .sub, where the units' stamps fall and the picture's size.
struct SubtitleClock {
  sinks::PgsSink::Zero zero;
  OutputFile* index = nullptr;
  decltype(sinks::VobSubSink::Index::place) place;
  decltype(sinks::VobSubSink::Index::size) size;
  std::string language;  // two letters, or empty
  std::optional<std::array<std::uint32_t, 16>> palette;
};

// One output file and, once its stream has been met, the consumer that writes it.
struct Output {
  std::string name;
  std::unique_ptr<OutputFile> file;
  std::unique_ptr<events::Consumer> sink;
  struct stat st {};  // of a real file, for the same-file checks

  // The consumer for `record`, made at the first call: WAV for DVD LPCM whose format is
  // known; for --all (`clock` given), a .sup file for PGS subtitles, its time stamps measured
  // from what clock.zero says, and VobSub for DVD subpictures when clock.index is set; else
  // the payload as it is.
  events::Consumer* open_sink(const route::StreamRecord& record, SubtitleClock clock = {});
  void close();
  std::string flush_for_exit();
};

// The outputs of one run, in the order they were made: files, or the strings of `memory`
// (the three-name call's video and audio, --all's files by name) when it is set.
class Outputs {
 public:
  explicit Outputs(MemoryRun* memory) : memory_(memory) {}

  bool real_files() const { return memory_ == nullptr; }

  // Makes an output; a real file is created or truncated, `failure_format` naming it (fatal
  // when it cannot be).
  Output& make(const std::string& kind, const std::string& name, const char* failure_format);
  // --all's file `name`: made unless it is refused, then nullptr and `refusal` says why. A
  // name the tool made is never followed through a symbolic link, and never names the
  // input (`input`, its status) or another stream's file.
  Output* make_stream(const std::string& kind, const std::string& name, const struct stat& input,
                      std::string& refusal);

  void close_all();
  // For the way out of a fatal error: every output flushed as far as it goes; the messages of
  // new failures.
  std::string flush_all_for_exit();

 private:
  Output& add(const std::string& kind, const std::string& name, int fd);

  MemoryRun* memory_;
  BufferBudget budget_;  // the files' own buffers; declared first, gone after them
  std::vector<std::unique_ptr<Output>> outputs_;
};

// --all's name for the file of `s`: PREFIX-ID.EXT, and in a transport stream PREFIX-PPPP.EXT
// or, with a language, PREFIX-PPPP-LNG.EXT; a program stream's with `language` (three
// letters: a DVD title's, from its IFO) PREFIX-ID-LNG.EXT. EXT is the codec's; a program stream's video
// whose first packet showed no sequence header is MPEG-1 or MPEG-2 video as its pack
// (`mpeg2`) tells.
std::string stream_file_name(const std::string& prefix, const route::StreamRecord& s, bool mpeg2,
                             const std::string& language = {});
