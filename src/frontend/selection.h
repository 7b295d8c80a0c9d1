#pragma once

#include <optional>
#include <string>
#include <vector>

#include "es/es.h"
#include "events/events.h"
#include "route/router.h"
#include "ts/program_tables.h"

// Which streams a run writes, and what it says of the ones it was asked for and did not find.

// The three-name call on a transport stream: the PID each of its two outputs gets. A PID the
// options name; else the first video (audio) stream of the chosen program's map, as the
// table events bring it: the program the options name, or the first in the PAT. A stream
// once chosen stays chosen.
class TransportChoice {
 public:
  TransportChoice(std::optional<int> video_pid, std::optional<int> audio_pid,
                  std::optional<int> program)
      : video_(video_pid.value_or(kNone)),
        audio_(audio_pid.value_or(kNone)),
        video_named_(video_pid.has_value()),
        audio_named_(audio_pid.has_value()),
        program_(program) {}

  void table(const events::TableEntry& entry) {
    if (entry.key.pid < 0) return;
    if (program_ ? entry.program != *program_ : entry.program_index != 0) return;
    if (!video_named_ && video_ == kNone && entry.info.kind == es::Kind::video) {
      video_ = entry.key.pid;
    }
    if (!audio_named_ && audio_ == kNone && entry.info.kind == es::Kind::audio) {
      audio_ = entry.key.pid;
    }
  }

  // The PID, or nullopt while none is chosen.
  std::optional<int> video() const { return video_ == kNone ? std::nullopt : std::optional(video_); }
  std::optional<int> audio() const { return audio_ == kNone ? std::nullopt : std::optional(audio_); }

 private:
  static constexpr int kNone = -1;
  int video_;
  int audio_;
  bool video_named_;
  bool audio_named_;
  std::optional<int> program_;
};

// Whether --all writes a file for `s`: every stream of a transport stream the router opens;
// in a program stream video, MPEG audio and private stream 1 (or its substreams).
bool gets_file(const route::StreamRecord& s);

// The stream the options and the listing name `name` ("e0", "80", "0100"), or nullptr.
const route::StreamRecord* find_stream(const route::Router& router, const std::string& name);

// "0100 video h264, 0101 audio aac": the elementary streams the input held, or "no stream".
std::string holds_text(const route::Router& router);

// "Stream ID is not in the input (it holds ...)", and ": FILE is empty" for an output; one
// line.
std::string not_in_input(const std::string& name, const route::Router& router,
                         const std::string* file);

// The program numbers of a transport stream, "1, 2", or "none".
std::string programs_text(const std::vector<ts::Program>& programs);
bool has_program(const std::vector<ts::Program>& programs, int number);
