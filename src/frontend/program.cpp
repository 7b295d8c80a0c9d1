#include "frontend/program.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "bitreader/bit_reader.h"
#include "common/console.h"
#include "common/fatal_error.h"
#include "common/input_file.h"
#include "common/output_file.h"
#include "demux/demux.h"
#include "frontend/files.h"
#include "frontend/options.h"

namespace {

// Closes a descriptor at the end of its scope.
struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads the input to its end code, then closes the outputs (their failures are fatal too).
void split(const RunSettings& settings, BitReader& reader, OutputFile& video, OutputFile& audio,
           Console& out, Console& err) {
  reader.bit_reader_init();
  Demux d{settings, reader, video, audio, out, err};
  demux_stream(d);
  video.close();
  audio.close();
}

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

// The one place a FatalError is caught. Runs `body`; on a fatal error writes its message,
// then hands everything already written to the outputs to their files. The outputs may hold pieces
// of the reader's buffer, so the caller keeps the reader alive until this returns.
int run_guarded(Console& out, Console& err, OutputFile& video, OutputFile& audio,
                const std::function<void()>& body) {
  int status = 0;
  try {
    body();
  } catch (const FatalError& fatal) {
    err.write(fatal.message);
    for (OutputFile* file : {&video, &audio}) {
      const std::string failure = file->flush_for_exit();
      if (!failure.empty()) err.write(failure);
    }
    status = 1;
  }
  return finish_console(out, err, status);
}

}  // namespace

int run_program(const std::vector<std::string>& args, std::FILE* out_stream,
                std::FILE* err_stream) {
  Console out(out_stream);
  Console err(err_stream);
  RunSettings settings;
  const std::vector<std::string> files = parse_options(args, settings, err);
  if (files.size() != 4) {
    print_usage(out);
    return finish_console(out, err, 0);
  }
  const std::string& input_name = files[1];
  const std::string& video_name = files[2];
  const std::string& audio_name = files[3];

  OutputFile video("video", video_name);
  OutputFile audio("audio", audio_name);
  InputFile input;
  BitReader reader(input);
  FdCloser input_fd;
  return run_guarded(out, err, video, audio, [&] {
    input_fd.fd = open_input(input_name);
    struct stat input_st;
    ::fstat(input_fd.fd, &input_st);

    // Refuse to truncate the input, or to write both streams into one file.
    if (names_file(video_name, input_st)) {
      fatal_error(format_message("Video output file %s is the input file\n", video_name.c_str()));
    }
    video.attach_fd(create_output(video_name, "Can't create video output file %s\n"));
    struct stat video_st;
    ::fstat(video.fd(), &video_st);
    if (names_file(audio_name, input_st)) {
      fatal_error(format_message("Audio output file %s is the input file\n", audio_name.c_str()));
    }
    if (names_file(audio_name, video_st)) {
      fatal_error(
          format_message("Audio output file %s is the video output file\n", audio_name.c_str()));
    }
    audio.attach_fd(create_output(audio_name, "Can't create audio output file %s\n"));

    input = InputFile::from_fd(input_fd.fd, input_name);
    split(settings, reader, video, audio, out, err);
    ::close(input_fd.fd);
    input_fd.fd = -1;
  });
}

MemoryRun split_memory(std::span<const std::uint8_t> bytes, const RunSettings& settings) {
  MemoryRun run;
  Console out(&run.out);
  Console err(&run.err);
  OutputFile video("video", "(memory)");
  OutputFile audio("audio", "(memory)");
  video.attach_memory(&run.video);
  audio.attach_memory(&run.audio);
  InputFile input = InputFile::from_memory(bytes);
  BitReader reader(input);
  run.status =
      run_guarded(out, err, video, audio, [&] { split(settings, reader, video, audio, out, err); });
  return run;
}
