#include "frontend/program.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cinttypes>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "bitreader/bit_reader.h"
#include "common/console.h"
#include "common/fatal_error.h"
#include "common/input_file.h"
#include "common/output_file.h"
#include "common/stream_ids.h"
#include "common/progress.h"
#include "dvd/disc.h"
#include "dvd/languages.h"
#include "ps/program_stream.h"
#include "frontend/disc_listing.h"
#include "frontend/files.h"
#include "frontend/listing.h"
#include "frontend/options.h"
#include "frontend/outputs.h"
#include "frontend/probe.h"
#include "frontend/selection.h"
#include "route/router.h"
#include "sinks/pgs.h"
#include "sinks/sink.h"
#include "psi/psi.h"
#include "ts/transport.h"

namespace {

// Closes a descriptor at the end of its scope.
struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// Standard output is checked last, whatever happened: output that could not be written fails
// the run. Returns `status`, or 1 after such a failure.
int finish_console(Console& out, Console& err, int status) {
  if (const int error = out.finish()) {
    err.printf("Can't write standard output: %s\n", std::strerror(error));
    status = 1;
  }
  err.finish();
  return status;
}

// Where a run's input comes from and its outputs go: real files, or memory.
struct Place {
  std::span<const std::uint8_t> memory_input;  // used when `memory` is set
  MemoryRun* memory = nullptr;
  MemoryReads reads;
  RunConsumer* consumer = nullptr;  // --all's streams go to it instead of files
};

// Everything one run owns. Outputs hold pieces of the reader's buffer, so the reader lives as
// long as they do.
class Run {
 public:
  Run(const CommandLine& command, const Place& place, Console& out, Console& err)
      : command_(command),
        place_(place),
        out_(out),
        err_(err),
        reader_(input_,
                place.memory == nullptr      ? BitReader::kDefaultCapacity
                : place.reads.read_block > 0 ? place.reads.read_block
                                             : place.memory_input.size(),
                place.memory == nullptr ? BitReader::kUnknownSize : place.memory_input.size()),
        outputs_(place.memory) {}

  // The one place a FatalError is caught: writes its message, then hands everything already
  // taken to the outputs to their files.
  int execute() {
    int status = 0;
    try {
      status = body();
    } catch (const FatalError& fatal) {
      err_.write(fatal.message);
      err_.write(outputs_.flush_all_for_exit());
      status = 1;
    }
    err_.set_before_write(nullptr);
    return finish_console(out_, err_, status);
  }

 private:

  int body() {
    if (place_.memory == nullptr && dvd::looks_like_disc(command_.files[0])) {
      if (const std::optional<int> listed = open_disc()) return *listed;
    } else if (command_.options.title) {
      fatal_error(format_message("Option --title: %s is not a DVD (a VIDEO_TS folder, the folder "
                                 "above it, or an ISO image)\n",
                                 command_.files[0].c_str()));
    } else {
      open_input(command_.files[0]);
    }
    reader_.bit_reader_init();
    layout_ = ts::recognise_stream(reader_, reads_all());
    if (reads_all() && !layout_) {
      // Another container's signature: its bytes would read as invented streams.
      if (const std::optional<std::string> other = foreign_format(reader_.peek_ahead(64))) {
        fatal_error(format_message(
            "Input file %s is not an MPEG program, system or transport stream (it looks like %s)\n",
            command_.files[0].c_str(), other->c_str()));
      }
    }
    choose_streams();
    if (reads_all()) return read_all();
    return three_names();
  }

  bool reads_all() const {
    return command_.options.all_prefix || command_.options.list != LongOptions::List::kNone;
  }

  // What the options name, read for the kind of input now that it is known: in a program
  // stream a stream ID, in a transport stream a PID. Refusals come here, before any output
  // is made.
  void choose_streams() {
    const LongOptions& o = command_.options;
    const std::pair<const char*, const std::string*> given[] = {{"video", &o.video_text},
                                                                 {"audio", &o.audio_text}};
    for (const auto& [name, text] : given) {
      if (text->empty()) continue;
      if (layout_ && !parse_pid(*text)) {
        fatal_error(format_message("Option --%s: %s is not a PID of a transport stream (0 to 1fff)\n",
                                   name, text->c_str()));
      }
      if (!layout_ && !parse_stream_key(*text)) {
        fatal_error(format_message(
            "Option --%s: %s is not a stream ID of a program stream (00 to ff)\n", name,
            text->c_str()));
      }
    }
    for (const std::string& id : o.streams) {
      const std::optional<StreamKey> key = parse_stream_key(id);
      const std::optional<int> pid = parse_pid(id);
      if (layout_ && !pid) {
        fatal_error(format_message(
            "Option --streams: %s is not a PID of a transport stream (0 to 1fff)\n", id.c_str()));
      }
      if (!layout_ && !key) {
        fatal_error(format_message(
            "Option --streams: %s is not a stream ID of a program stream (00 to ff)\n",
            id.c_str()));
      }
      wanted_.push_back(layout_ ? stream_key_name({0, -1, *pid}) : stream_key_name(*key));
    }
    if (o.program && !layout_) {
      fatal_error(format_message("Option --program: %s is not a transport stream: its streams "
                                 "belong to no program\n",
                                 command_.files[0].c_str()));
    }
    if (layout_) {
      const std::optional<int> video = parse_pid(o.video_text);
      if (video && video == parse_pid(o.audio_text)) {
        fatal_error("Options --video and --audio name the same stream, " +
                    stream_key_name({0, -1, *video}) + "\n");
      }
      return;
    }
    video_key_ = o.video.value_or(StreamKey{kVideoStreamId, -1});
    audio_key_ = o.audio.value_or(StreamKey{kAudioStreamId, -1});
    if (reads_all()) return;
    if (video_key_ == audio_key_) {
      fatal_error("Options --video and --audio name the same stream, " +
                  stream_key_name(video_key_) + "\n");
    }
    const bool overlap = (video_key_.stream_id == kPrivateStream1Id && video_key_.substream < 0 &&
                          audio_key_.substream >= 0) ||
                         (audio_key_.stream_id == kPrivateStream1Id && audio_key_.substream < 0 &&
                          video_key_.substream >= 0);
    if (overlap) {
      fatal_error("Options --video and --audio overlap: bd is all of private stream 1, " +
                  stream_key_name(video_key_.substream >= 0 ? video_key_ : audio_key_) +
                  " one of its substreams\n");
    }
  }

  void open_input(const std::string& name) {
    if (place_.memory != nullptr) {
      input_ = InputFile::from_memory(place_.memory_input, place_.reads.max_read);
      return;
    }
    int fd;
    if (reads_all()) {
      fd = open_input_saying_why(name);
      if (fd != 0) input_fd_.fd = fd;  // standard input stays open
    } else {
      fd = input_fd_.fd = ::open_input(name);
    }
    ::fstat(fd, &input_st_);
    input_ = InputFile::from_fd(fd, name);
    start_progress(S_ISREG(input_st_.st_mode) ? std::optional<std::uint64_t>(input_st_.st_size)
                                              : std::nullopt);
  }

  // How far a whole input is read, on a terminal; not where a trace shares the screen.
  void start_progress(std::optional<std::uint64_t> total) {
    const RunSettings& settings = command_.settings;
    if (reads_all() && !settings.quiet && ::isatty(STDERR_FILENO) &&
        !(settings.verbose_level > 0 && ::isatty(STDOUT_FILENO))) {
      progress_.emplace(err_, total);
      input_.set_progress(&*progress_);
      err_.set_before_write([this] { progress_->clear(); });
    }
  }

  // A DVD: without --title, --list lists its titles (the run's status, returned) and anything
  // else is refused; with it, the title's sectors in play order become the input.
  std::optional<int> open_disc() {
    const std::string& name = command_.files[0];
    const LongOptions& o = command_.options;
    std::string error;
    disc_ = dvd::Disc::open(name, error);
    if (!disc_) fatal_error(format_message("Input %s is a DVD, but %s\n", name.c_str(), error.c_str()));
    const std::vector<dvd::Disc::Entry>& titles = disc_->titles();
    const std::string holds = titles.empty()      ? std::string("no title")
                              : titles.size() == 1 ? std::string("title 1")
                                                   : format_message("titles 1 to %zu", titles.size());
    if (!o.title) {
      if (o.list != LongOptions::List::kNone && !o.all_prefix) {
        if (o.list == LongOptions::List::kJson) {
          print_disc_json(out_, name, *disc_);
        } else {
          print_disc_text(out_, name, *disc_);
        }
        return 0;
      }
      fatal_error(format_message("Input %s is a DVD (it holds %s): choose one with --title=N; "
                                 "--list lists them\n",
                                 name.c_str(), holds.c_str()));
    }
    const int number = *o.title;
    if (number > static_cast<int>(titles.size())) {
      fatal_error(format_message("Title %d is not on %s (it holds %s)\n", number, name.c_str(),
                                 holds.c_str()));
    }
    const dvd::Disc::Entry& entry = titles[static_cast<std::size_t>(number - 1)];
    if (!entry.title) {
      fatal_error(format_message("Title %d of %s cannot be read: %s\n", number, name.c_str(),
                                 entry.why.c_str()));
    }
    title_ = *entry.title;
    angle_ = o.angle.value_or(1);
    if (angle_ > title_->angles) {
      fatal_error(format_message("Angle %d is not in title %d of %s (it has %s)\n", angle_, number,
                                 name.c_str(),
                                 title_->angles == 1
                                     ? "angle 1"
                                     : format_message("angles 1 to %d", title_->angles).c_str()));
    }
    title_reader_ = disc_->read(*title_, angle_, name, error);
    if (!title_reader_) {
      fatal_error(format_message("Title %d of %s cannot be read: %s\n", number, name.c_str(),
                                 error.c_str()));
    }
    ::stat(name.c_str(), &input_st_);
    input_ = InputFile::from_source(*title_reader_);
    start_progress(title_reader_->span_bytes());
    return std::nullopt;
  }

  // Where a stamp of `s` falls on the input's time line, in ticks from the listing's zero. A
  // DVD title's cells may each start their time stamps again: there a stamp lies as far into
  // the title as the cells before its own last (see cell_begins), and after its cell's start
  // by as much as its PTS lies after the start of the cell's first VOBU.
  std::int64_t place_in_input(const route::Router& router, const route::StreamRecord& s,
                              std::uint64_t offset, std::uint64_t pts) const {
    if (title_reader_) {
      const std::vector<dvd::CellStart>& starts = title_reader_->cell_starts();
      const auto after = std::upper_bound(starts.begin(), starts.end(), offset,
                                          [](std::uint64_t o, const dvd::CellStart& c) {
                                            return o < c.offset;
                                          });
      if (after != starts.begin() && std::prev(after)->vobu_start_ptm) {
        const std::size_t cell = static_cast<std::size_t>(std::prev(after) - starts.begin());
        // The navigation pack keeps 32 bits of the 33: the difference modulo 2^32.
        const auto within = static_cast<std::int32_t>(static_cast<std::uint32_t>(pts) -
                                                      *starts[cell].vobu_start_ptm);
        return cell_begins(cell) + within;
      }
    }
    return place_beside_reference(router, s, offset, pts);
  }

  // Where the title's played cell `index` (of those begun) begins: the lengths of the cells
  // before it by their playback times, or where a cell's navigation packs tell another
  // length, more than a frame apart, by its packs; with `stamped`, by the packs alone.
  std::int64_t cell_begins(std::size_t index, bool stamped = false) const {
    const std::vector<dvd::CellStart>& starts = title_reader_->cell_starts();
    const std::vector<dvd::Cell> played = dvd::played_cells(*title_, angle_);
    std::int64_t at = 0;
    for (std::size_t i = 0; i < index && i < starts.size(); ++i) {
      const std::int64_t told = starts[i].cell < played.size() ? played[starts[i].cell].ticks : 0;
      const std::optional<std::int64_t> packs = starts[i].stamped_ticks();
      const bool by_packs =
          packs && (stamped || told == 0 || std::abs(static_cast<double>(*packs - told)) > title_frame());
      at += by_packs ? *packs : told;
    }
    return at;
  }

  // A frame of the title's video: 25 a second on a 576-line disc, 30000/1001 on a 480-line one.
  double title_frame() const { return title_->height % 288 == 0 ? 3600.0 : 3003.0; }

  // --all on a DVD title: PREFIX.chapters.txt, in the simple format mkvmerge reads, each
  // chapter's time from its cells' playback times, checked against the time stamps: where
  // they differ by more than a frame, a warning, and the time stamps' time.
  void write_chapters() {
    const std::vector<dvd::Cell> played = dvd::played_cells(*title_, angle_);
    const std::vector<dvd::CellStart>& starts = title_reader_->cell_starts();
    std::string text;
    int number = 0;
    for (const dvd::Chapter& c : title_->chapters) {
      // The chapter's first cell among those the angle plays.
      std::size_t index = 0;
      for (std::size_t i = 0; i < c.cell && i < title_->cells.size(); ++i) {
        if (title_->cells[i].angle == 0 || title_->cells[i].angle == angle_) ++index;
      }
      if (index >= played.size()) continue;
      std::int64_t at = 0;
      for (std::size_t i = 0; i < index; ++i) at += played[i].ticks;
      const auto start = std::find_if(starts.begin(), starts.end(),
                                      [index](const dvd::CellStart& s) { return s.cell == index; });
      if (start != starts.end()) {
        const std::int64_t stamped = cell_begins(static_cast<std::size_t>(start - starts.begin()), true);
        if (std::abs(static_cast<double>(stamped - at)) > title_frame()) {
          err_.printf("Chapter %d of title %d: its cells' playback times put it at %s, its time "
                      "stamps at %s; the chapters file has the time stamps'\n",
                      c.number, title_->number, clock_text(at).c_str(), clock_text(stamped).c_str());
          at = stamped;
        }
      }
      ++number;
      const std::string time = clock_text(at);
      // HH:MM:SS.mmm, two digits of hours.
      text += format_message("CHAPTER%02d=%s%s\nCHAPTER%02dNAME=Chapter %02d\n", number,
                             time.size() < 12 ? "0" : "", time.c_str(), number, number);
    }
    std::string refusal;
    const std::string name = prefix_ + ".chapters.txt";
    Output* output = outputs_.make_stream("chapters", name, input_st_, refusal);
    if (output == nullptr) {
      err_.printf("%s; the chapters are not written\n", refusal.c_str());
      refused_ = true;
      return;
    }
    output->file->write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  }

  // A DVD title's languages for a stream of it: the IFO's two letters, or empty.
  std::string title_language(const route::StreamRecord& s) const {
    if (!title_ || s.key.pid >= 0) return {};
    const int id = s.key.substream >= 0 ? s.key.substream : s.key.stream_id;
    for (const dvd::AudioStream& a : title_->audio) {
      if (a.id == id) return a.language;
    }
    for (const dvd::SubpictureStream& p : title_->subpictures) {
      if (p.id == id) return p.language;
    }
    return {};
  }

  // The classic call: one chosen stream to each of two files, until the end code.
  int three_names() {
    const LongOptions& o = command_.options;
    const std::string& video_name = command_.files[1];
    const std::string& audio_name = command_.files[2];
    // Refuse to truncate the input, or to write both streams into one file.
    if (real_files() && names_file(video_name, input_st_)) {
      fatal_error(format_message("Video output file %s is the input file\n", video_name.c_str()));
    }
    Output& video = outputs_.make("video", video_name, "Can't create video output file %s\n");
    if (real_files() && names_file(audio_name, input_st_)) {
      fatal_error(format_message("Audio output file %s is the input file\n", audio_name.c_str()));
    }
    if (real_files() && names_file(audio_name, video.st)) {
      fatal_error(
          format_message("Audio output file %s is the video output file\n", audio_name.c_str()));
    }
    Output& audio = outputs_.make("audio", audio_name, "Can't create audio output file %s\n");

    const StreamKey video_key = video_key_;
    const StreamKey audio_key = audio_key_;
    TransportChoice choice(o.video_text.empty() ? std::nullopt : parse_pid(o.video_text),
                           o.audio_text.empty() ? std::nullopt : parse_pid(o.audio_text),
                           o.program);
    route::Router router(command_.settings, out_, err_,
                         [&](route::StreamRecord& s, std::span<const std::uint8_t>, bool) {
                           if (s.key.pid >= 0) {
                             if (s.key.pid == choice.video()) {
                               s.sink = video.open_sink(s);
                               s.progress = 'V';
                             } else if (s.key.pid == choice.audio()) {
                               s.sink = audio.open_sink(s);
                               s.progress = 'A';
                             }
                           } else if (s.key == video_key) {
                             s.sink = video.open_sink(s);
                             s.progress = 'V';
                           } else if (s.key == audio_key) {
                             s.sink = audio.open_sink(s);
                             s.progress = 'A';
                           }
                         });
    if (layout_) {
      router.set_table_watcher([&](const events::TableEntry& entry) { choice.table(entry); });
      return three_names_ts(router, choice, video, audio);
    }
    // A stream the user named and the input did not hold: one line each, and status 1.
    auto missing = [&]() {
      std::string text;
      const std::pair<bool, std::pair<StreamKey, const std::string*>> named[] = {
          {o.video.has_value(), {video_key, &video.name}},
          {o.audio.has_value(), {audio_key, &audio.name}}};
      for (const auto& [asked, what] : named) {
        if (!asked || find_stream(router, stream_key_name(what.first)) != nullptr) continue;
        text += not_in_input(stream_key_name(what.first), router, what.second);
      }
      return text;
    };
    Demux d{command_.settings, reader_, router, out_, err_};
    d.split_private_stream_1 = video_key.substream >= 0 || audio_key.substream >= 0;
    try {
      demux_stream(d);
    } catch (FatalError& fatal) {
      // The end of the input without the end code: what was asked for and never met is
      // said after it.
      fatal.message += missing();
      throw;
    }
    video.close();
    audio.close();
    close_input();
    return say_missing(missing());
  }

  // Writes `lines` (what the input did not hold) on standard error: status 1 when any.
  int say_missing(const std::string& lines) {
    err_.write(lines);
    return lines.empty() ? 0 : 1;
  }

  // The three-name call on a transport stream: the chosen PIDs, or the first program's first
  // video and audio streams; to the end of the input (there is no end code).
  int three_names_ts(route::Router& router, const TransportChoice& choice, Output& video,
                     Output& audio) {
    const LongOptions& o = command_.options;
    ts::Demux d(command_.settings, reader_, router, out_, err_, *layout_);
    // Every stream of the call is looked for in a transport stream, the defaults too.
    auto missing = [&]() {
      if (o.program && !has_program(d.programs(), *o.program)) {
        return format_message(
            "Program %d is not in the input (it holds programs %s): %s and %s are empty\n",
            *o.program, programs_text(d.programs()).c_str(), video.name.c_str(), audio.name.c_str());
      }
      std::string text;
      const std::string program =
          o.program ? "Program " + std::to_string(*o.program) : std::string("The first program");
      const std::pair<std::optional<int>, std::pair<const char*, const std::string*>> chosen[] = {
          {choice.video(), {"video", &video.name}}, {choice.audio(), {"audio", &audio.name}}};
      for (const auto& [pid, what] : chosen) {
        const route::StreamRecord* record = pid ? router.pid_record(*pid) : nullptr;
        if (record != nullptr && record->packets > 0) continue;
        if (record != nullptr) {
          // Met, but scrambled from its first packet to the end.
          text += format_message("Stream %s has no readable packet: %s is empty\n",
                                 stream_key_name({0, -1, *pid}).c_str(), what.second->c_str());
        } else if (pid) {
          text += not_in_input(stream_key_name({0, -1, *pid}), router, what.second);
        } else {
          text += format_message("%s has no %s stream (the input holds %s): %s is empty\n",
                                 program.c_str(), what.first, holds_text(router).c_str(),
                                 what.second->c_str());
        }
      }
      return text;
    };
    const bool whole = d.run();
    video.close();
    audio.close();
    close_input();
    const int missing_status = say_missing(missing());
    return whole ? missing_status : 1;
  }

  // --all and --list: every stream, to the end of the input.
  int read_all() {
    const LongOptions& o = command_.options;
    const bool listing = o.list != LongOptions::List::kNone;
    RunSettings settings = command_.settings;
    if (listing) settings.quiet = true;  // nothing but the trace may come before the list
    if (o.all_prefix) prefix_ = file_prefix(*o.all_prefix, command_.files[0]);
    route::Router router(settings, out_, err_,
                         [&](route::StreamRecord& s, std::span<const std::uint8_t>, bool mpeg2) {
                           if (place_.consumer != nullptr) {
                             if (wanted(s) && gets_file(s)) s.sink = place_.consumer->open(s);
                             return;
                           }
                           if (!o.all_prefix || !wanted(s)) return;
                           open_stream_file(s, mpeg2, router);
                         });
    // A whole input shows how far it is on standard error, on a terminal; never as
    // characters among the listing or in a script's capture.
    router.set_progress(false);
    router.set_time_line(listing);
    // --all places subtitles beside the video's whole time line.
    router.set_video_time_line(o.all_prefix.has_value());
    Demux d{settings, reader_, router, out_, err_};
    d.split_private_stream_1 = true;
    std::optional<ts::Demux> t;
    bool whole;
    if (layout_) {
      t.emplace(settings, reader_, router, out_, err_, *layout_);
      whole = t->run();
    } else {
      whole = demux_to_end(d);
    }
    router.finish();
    if (progress_) progress_->finish(input_.bytes_read());
    if (title_ && o.all_prefix) write_chapters();
    outputs_.close_all();
    close_input();
    for (const auto& s : router.streams()) {
      const auto* pgs = dynamic_cast<const sinks::PgsSink*>(s->sink);
      if (pgs != nullptr && pgs->broken() > 0) {
        err_.printf("Stream %s: %" PRIu64
                    " PGS segments not whole in their packets are left out of %s\n",
                    stream_key_name(s->key).c_str(), pgs->broken(), s->file_name.c_str());
      }
      const auto* vobsub = dynamic_cast<const sinks::VobSubSink*>(s->sink);
      if (vobsub != nullptr && vobsub->broken() > 0) {
        const bool one = vobsub->broken() == 1;
        err_.printf("Stream %s: %" PRIu64 " subpicture unit%s damaged or cut short %s left out of %s\n",
                    stream_key_name(s->key).c_str(), vobsub->broken(), one ? "" : "s",
                    one ? "is" : "are", s->file_name.c_str());
      }
    }
    if (!layout_ && router.streams().empty() && d.stats.mpeg1_packs + d.stats.mpeg2_packs == 0 &&
        d.stats.truncated == 0) {
      fatal_error(format_message(
          "Input file %s is not an MPEG program, system or transport stream%s\n",
          command_.files[0].c_str(), input_.bytes_read() == 0 ? " (it is empty)" : ""));
    }
    if (listing) {
      Listing listing_input{command_.files[0], input_.bytes_read(), d.stats, router,
                            t ? &t->stats : nullptr, t ? &t->programs() : nullptr,
                            [this, &router](const route::StreamRecord& s, std::uint64_t offset,
                                            std::uint64_t pts) {
                              return place_in_input(router, s, offset, pts);
                            },
                            title_ ? title_->number : 0, title_ ? angle_ : 0};
      if (place_.consumer != nullptr) place_.consumer->listed(listing_input);
      if (o.list == LongOptions::List::kJson) {
        print_listing_json(out_, listing_input);
      } else {
        print_listing_text(out_, listing_input);
      }
    }
    std::string missing;
    if (o.program && t && !has_program(t->programs(), *o.program)) {
      missing += format_message("Program %d is not in the input (it holds programs %s)\n",
                                *o.program, programs_text(t->programs()).c_str());
    }
    for (const std::string& name : wanted_) {
      if (const route::StreamRecord* s = find_stream(router, name)) {
        if (o.program && s->program != *o.program) {
          missing += format_message("Stream %s is not in program %d (it is in program %d)\n",
                                    name.c_str(), *o.program, s->program);
        }
        continue;
      }
      missing += not_in_input(name, router, nullptr);
    }
    const int missing_status = say_missing(missing);
    return whole && !refused_ ? missing_status : 1;
  }

  // Whether --all writes `s`: --streams and --program choose.
  bool wanted(const route::StreamRecord& s) const {
    const LongOptions& o = command_.options;
    if (o.program && s.program != *o.program) return false;
    if (wanted_.empty()) return true;
    const std::string name = stream_key_name(s.key);
    return std::find(wanted_.begin(), wanted_.end(), name) != wanted_.end();
  }

  // --all's PREFIX; one that is a folder, or ends in '/', gets the input's name without its
  // extension after it ("out/" and "movie.vob": "out/movie").
  static std::string file_prefix(const std::string& prefix, const std::string& input) {
    struct stat st {};
    const bool folder =
        prefix.back() == '/' || (::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    if (!folder) return prefix;
    std::string base = input == "-" ? "stdin" : input.substr(input.find_last_of('/') + 1);
    const std::size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && dot > 0) base.erase(dot);
    if (base.empty()) base = "stdin";
    return prefix + (prefix.back() == '/' ? "" : "/") + base;
  }

  // --all: the file of an elementary stream, at its first packet.
  void open_stream_file(route::StreamRecord& s, bool mpeg2, const route::Router& router) {
    if (!gets_file(s)) return;
    const std::string id_name = stream_key_name(s.key);
    const std::string language = title_language(s);
    const std::string name = stream_file_name(prefix_, s, mpeg2, dvd::language_three_letters(language));
    // A file refused is that stream's loss alone: it is passed over, the others go on, and
    // the run ends with status 1.
    std::string refusal;
    Output* output = outputs_.make_stream("stream " + id_name, name, input_st_, refusal);
    if (output == nullptr) {
      err_.printf("%s; stream %s is passed over\n", refusal.c_str(), id_name.c_str());
      refused_ = true;
      return;
    }
    const bool pid = s.key.pid >= 0;
    const bool video = pid ? s.info.kind == es::Kind::video : is_video_stream_id(s.key.stream_id);
    const bool audio = pid ? s.info.kind == es::Kind::audio : is_audio_stream_id(s.key.stream_id);
    // Subtitle times are measured from the listing's zero for the stream: PGS as far as the
    // streams met by its first stamped unit tell it, VobSub at the end, beside the reference
    // stream's whole time line. The records are the router's, and outlive the sinks.
    const route::StreamRecord* const record = &s;
    SubtitleClock clock;
    clock.zero = [&router, record] { return reference_first_pts(router, *record); };
    if (s.info.codec == es::Codec::dvd_subtitle) {
      const std::string index_name = name.substr(0, name.size() - 3) + "idx";
      Output* index = outputs_.make_stream("stream " + id_name + " index", index_name, input_st_, refusal);
      if (index == nullptr) {
        err_.printf("%s; stream %s is passed over\n", refusal.c_str(), id_name.c_str());
        refused_ = true;
        return;
      }
      clock.index = index->file.get();
      clock.place = [this, &router, record](std::uint64_t offset, std::uint64_t pts) {
        return place_in_input(router, *record, offset, pts);
      };
      clock.size = [&router, record] { return reference_picture_size(router, *record); };
      if (title_) {
        // The title's own: its language, its PGC's palette, and the picture size of its video
        // (the IFO's when the video tells none: authoring tools write its size field in more
        // than one layout).
        clock.language = language;
        clock.palette = title_->palette;
        const std::pair<int, int> told{title_->width, title_->height};
        clock.size = [&router, record, told] {
          const std::pair<int, int> seen = reference_picture_size(router, *record);
          return seen.first > 0 ? seen : told;
        };
      }
    }
    s.sink = output->open_sink(s, std::move(clock));
    s.file_name = name;
    s.progress = video ? 'V' : audio || s.info.kind == es::Kind::audio ? 'A' : '.';
  }

  bool real_files() const { return outputs_.real_files(); }

  void close_input() {
    if (input_fd_.fd >= 0) {
      ::close(input_fd_.fd);
      input_fd_.fd = -1;
    }
  }

  const CommandLine& command_;
  Place place_;
  Console& out_;
  Console& err_;
  std::optional<ProgressMeter> progress_;  // --all and --list, standard error a terminal
  InputFile input_;
  FdCloser input_fd_;
  struct stat input_st_ {};
  BitReader reader_;
  Outputs outputs_;  // gone before the reader, whose buffer they hold pieces of
  std::optional<ts::Layout> layout_;
  // A DVD title as input: the disc, the title and its angle, and the reader of its sectors.
  std::unique_ptr<dvd::Disc> disc_;
  std::optional<dvd::Title> title_;
  int angle_ = 1;
  std::unique_ptr<dvd::TitleReader> title_reader_;
  StreamKey video_key_;      // a program stream's streams for the three-name call
  StreamKey audio_key_;
  std::vector<std::string> wanted_;  // --streams, as the listing names them
  std::string prefix_;               // --all's, a folder's resolved
  bool refused_ = false;             // --all passed over a stream whose file it refused
};

}  // namespace

int run_program(const std::vector<std::string>& args, std::FILE* out_stream,
                std::FILE* err_stream) {
  Console out(out_stream);
  Console err(err_stream);
  const CommandLine command = parse_command_line(args, err);
  const LongOptions& o = command.options;
  if (o.help) {
    print_help(out);
    return finish_console(out, err, 0);
  }
  if (o.version) {
    out.printf("%s\n", version_text);
    return finish_console(out, err, 0);
  }
  if (!command.error.empty()) {
    err.write(command.error);
    return finish_console(out, err, 1);
  }
  const bool reads_all = o.all_prefix || o.list != LongOptions::List::kNone;
  if (!reads_all && command.files.size() != 3) {
    print_usage(out);
    return finish_console(out, err, 0);
  }
  Run run(command, Place{}, out, err);
  return run.execute();
}

MemoryRun split_memory(std::span<const std::uint8_t> bytes, const RunSettings& settings,
                       const LongOptions& options, const MemoryReads& reads) {
  MemoryRun result;
  Console out(&result.out);
  Console err(&result.err);
  CommandLine command;
  command.settings = settings;
  command.options = options;
  command.files = {"(memory)", "(video)", "(audio)"};
  Run run(command, Place{bytes, &result, reads}, out, err);
  result.status = run.execute();
  return result;
}

int consume_input(const std::string& name, const std::vector<std::string>& streams,
                  RunConsumer& consumer, std::string& out_text, std::string& err_text) {
  Console out(&out_text);
  Console err(&err_text);
  CommandLine command;
  command.settings.quiet = true;  // no status line: standard error is the caller's, not ours
  command.options.list = LongOptions::List::kJson;
  command.options.streams = streams;
  command.files = {name};
  Place place;
  place.consumer = &consumer;
  Run run(command, place, out, err);
  return run.execute();
}
