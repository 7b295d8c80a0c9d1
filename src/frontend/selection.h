#pragma once

#include <optional>

#include "es/es.h"
#include "events/events.h"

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
