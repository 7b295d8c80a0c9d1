/*
 * Decides which of the router's streams get a file, looks streams up by their listed name, and
 * words the message for one that is absent. Lookups are linear walks in the router's order, and a
 * record found still belongs to the router. not_in_input builds on holds_text, so its message also
 * names what the input does hold.
 */
#include "frontend/selection.h"

#include "common/stream_ids.h"
#include "frontend/listing.h"

bool gets_file(const route::StreamRecord& s) {
  const int id = s.key.stream_id;
  // A PID of 0 or more marks a transport stream, where the stream ID no longer decides.
  return s.key.pid >= 0 || is_video_stream_id(id) || is_audio_stream_id(id) ||
         id == kPrivateStream1Id;
}

const route::StreamRecord* find_stream(const route::Router& router, const std::string& name) {
  for (const auto& s : router.streams()) {
    // Compares exact text, so `name` must be spelled as stream_key_name spells it.
    if (stream_key_name(s->key) == name) return s.get();
  }
  return nullptr;
}

std::string holds_text(const route::Router& router) {
  std::string text;
  for (const auto& s : router.streams()) {
    if (!is_elementary(*s)) continue;
    text += (text.empty() ? "" : ", ") + stream_key_name(s->key) + " " +
            es::kind_name(s->info.kind) + " " +
            (s->info.codec != es::Codec::unknown ? es::codec_name(s->info.codec) : "unknown");
  }
  return text.empty() ? "no stream" : text;
}

std::string not_in_input(const std::string& name, const route::Router& router,
                         const std::string* file) {
  return "Stream " + name + " is not in the input (it holds " + holds_text(router) + ")" +
         (file != nullptr ? ": " + *file + " is empty" : std::string()) + "\n";
}

std::string programs_text(const std::vector<ts::Program>& programs) {
  std::string text;
  for (const ts::Program& p : programs) text += (text.empty() ? "" : ", ") + std::to_string(p.number);
  return text.empty() ? "none" : text;
}

bool has_program(const std::vector<ts::Program>& programs, int number) {
  for (const ts::Program& p : programs) {
    if (p.number == number) return true;
  }
  return false;
}
