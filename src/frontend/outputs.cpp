/*
 * Creates a run's output files or in-memory strings, picks the consumer that writes each one, and
 * names the files of --all. An output starts with only its file; open_sink adds the consumer when
 * the stream turns up, and closing and flushing then go through that consumer. Outputs keeps them
 * in the order they were made, and make_stream checks a new name against those already there.
 */
#include "frontend/outputs.h"

#include "common/fatal_error.h"
#include "common/stream_ids.h"
#include "frontend/files.h"
#include "psi/psi.h"
#include "sinks/sink.h"

events::Consumer* Output::open_sink(const route::StreamRecord& record, SubtitleClock clock) {
  if (!sink) {
    // Only the first call chooses: later ones get the same consumer back, whatever record and
    // clock they pass. Without a clock, PGS and DVD subpictures fall through to the plain sink.
    if (sinks::goes_out_as_wav(record.info, record.lpcm)) {
      sink = std::make_unique<sinks::WavSink>(*file, *record.lpcm);
    } else if (clock.zero && record.info.codec == es::Codec::hdmv_pgs_subtitle) {
      sink = std::make_unique<sinks::PgsSink>(*file, std::move(clock.zero));
    } else if (clock.index != nullptr && record.info.codec == es::Codec::dvd_subtitle) {
      sinks::VobSubSink::Index index;
      // The low five bits number the subpicture stream: substream 0x23 gives 3. A key without a
      // substream gives 0.
      index.number = record.key.substream >= 0 ? record.key.substream & 0x1F : 0;
      index.size = std::move(clock.size);
      index.place = std::move(clock.place);
      index.language = clock.language;
      if (clock.palette) index.palette = *clock.palette;
      sink = std::make_unique<sinks::VobSubSink>(*file, *clock.index, std::move(index));
    } else {
      sink = std::make_unique<sinks::PlainSink>(*file);
    }
  }
  return sink.get();
}

void Output::close() {
  if (sink) {
    // The file is closed directly only when no stream ever opened a sink, so such an output is
    // still finished, though empty.
    sink->close();
  } else {
    file->close();
  }
}

std::string Output::flush_for_exit() { return sink ? sink->flush_for_exit() : file->flush_for_exit(); }

Output& Outputs::make(const std::string& kind, const std::string& name, const char* failure_format) {
  const int fd = real_files() ? create_output(name, failure_format) : -1;
  return add(kind, name, fd);
}

Output& Outputs::add(const std::string& kind, const std::string& name, int fd) {
  auto output = std::make_unique<Output>();
  output->name = name;
  output->file = std::make_unique<OutputFile>(kind, name, budget_);
  if (memory_ != nullptr) {
    // Only the exact kinds "video" and "audio" go to the two fixed strings; --all's kinds, such as
    // "stream " and an ID, are filed by name.
    std::string* sink = kind == "video"   ? &memory_->video
                        : kind == "audio" ? &memory_->audio
                                          : &memory_->files[name];
    output->file->attach_memory(sink);
  } else {
    output->file->attach_fd(fd);
    ::fstat(output->file->fd(), &output->st);
  }
  outputs_.push_back(std::move(output));
  // The vector holds pointers, so this reference stays valid while later outputs are added.
  return *outputs_.back();
}

Output* Outputs::make_stream(const std::string& kind, const std::string& name,
                             const struct stat& input, std::string& refusal) {
  struct stat st {};
  // A name that does not exist yet fails lstat and passes on. Every refusal here returns before
  // the file is created.
  if (real_files() && ::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    refusal = format_message("Output file %s is a symbolic link: not followed", name.c_str());
    return nullptr;
  }
  if (real_files() && names_file(name, input)) {
    refusal = format_message("Output file %s is the input file", name.c_str());
    return nullptr;
  }
  for (const std::unique_ptr<Output>& other : outputs_) {
    // In memory only the names are compared, as st is filled for real files alone.
    if (other->name == name || (real_files() && names_file(name, other->st))) {
      refusal = format_message("Output file %s is the output file %s too", name.c_str(),
                               other->name.c_str());
      return nullptr;
    }
  }
  const int fd = real_files() ? create_output_no_follow(name, refusal) : -1;
  if (real_files() && fd < 0) return nullptr;
  return &add(kind, name, fd);
}

void Outputs::close_all() {
  for (std::unique_ptr<Output>& output : outputs_) output->close();
}

std::string Outputs::flush_all_for_exit() {
  std::string failures;
  // One output's failure does not stop the rest: the messages are joined in order.
  for (std::unique_ptr<Output>& output : outputs_) failures += output->flush_for_exit();
  return failures;
}

std::string stream_file_name(const std::string& prefix, const route::StreamRecord& s, bool mpeg2,
                             const std::string& language) {
  const bool pid = s.key.pid >= 0;
  const char* extension = s.info.extension;
  if (!pid && is_video_stream_id(s.key.stream_id) && s.info.codec == es::Codec::unknown) {
    extension = es::codec_entry(mpeg2 ? es::Codec::mpeg2video : es::Codec::mpeg1video).extension;
  }
  std::string name = prefix + "-" + stream_key_name(s.key);
  if (pid) {
    // With a PID the language comes from the record, and the language parameter is ignored.
    const std::string carried = psi::file_language(s.language);
    if (!carried.empty()) name += "-" + carried;
  } else if (!language.empty()) {
    name += "-" + language;
  }
  return name + "." + extension;
}
