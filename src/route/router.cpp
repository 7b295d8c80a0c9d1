#include "route/router.h"

#include <cinttypes>
#include <string_view>

#include "common/fatal_error.h"
#include "pes/clock_field.h"

namespace route {

namespace {


// Payload bytes looked at to recognise a stream's headers: that many, or the packet's
// payload when it is shorter, however the reads of the input came.
constexpr std::uint64_t kLookAt = BitReader::kMaxPeek;
// A stream whose headers did not tell within this many packets is left as it is.
constexpr std::uint64_t kRecogniseWithin = 64;

std::string describe(const es::LpcmFormat& f) {
  return format_message("%d Hz, %d channels, %d bits", f.sample_rate, f.channels,
                        f.bits_per_sample);
}

// The program stream key whose recogniser reads the payload of a transport stream's stream
// of `info`: MPEG video and audio (also when the stream type left the codec open), AC-3 and
// DTS; none for the codecs no recogniser reads (H.264, HEVC, AAC...) and for other kinds.
std::optional<StreamKey> stand_in_key(const es::StreamInfo& info) {
  if (info.kind != es::Kind::video && info.kind != es::Kind::audio) return std::nullopt;
  const std::string_view codec = info.codec != nullptr ? info.codec : "";
  if (codec == "ac3" || codec == "eac3") return StreamKey{kPrivateStream1Id, 0x80};
  if (codec == "dts") return StreamKey{kPrivateStream1Id, 0x88};
  if (codec.empty() || codec == "mpeg1video" || codec == "mpeg2video" || codec == "mp1" ||
      codec == "mp2" || codec == "mp3") {
    return StreamKey{info.kind == es::Kind::video ? kVideoStreamId : kAudioStreamId, -1};
  }
  return std::nullopt;
}

// True when `told` and `seen` name codecs of one family that a stream's first bytes tell
// apart better than a table: MPEG-1 or 2 video, MPEG audio of any layer, AC-3 or E-AC-3.
bool same_family(const es::StreamInfo& told, const es::StreamInfo& seen) {
  if (seen.codec == nullptr) return false;
  auto family = [](std::string_view codec) {
    if (codec == "mpeg1video" || codec == "mpeg2video") return 1;
    if (codec == "mp1" || codec == "mp2" || codec == "mp3") return 2;
    return codec == "ac3" || codec == "eac3" ? 3 : 0;
  };
  const int f = family(told.codec);
  return f != 0 ? f == family(seen.codec) : std::string_view(told.codec) == seen.codec;
}

}  // namespace

void Router::set_mapped(int stream_id, const es::StreamInfo& info, const std::string& language) {
  if (stream_id < 0 || stream_id > 0xFF) return;
  mapped_[static_cast<std::size_t>(stream_id)] = Mapped{info, language};
}

int substream_header_length(int substream) {
  if (substream >= 0x80 && substream <= 0x9F) return 4;
  if (substream >= 0xA0 && substream <= 0xA7) return 7;
  return 1;
}

Router::Router(const RunSettings& settings, Console& out, Console& err, Opener opener)
    : settings_(settings), out_(out), err_(err), opener_(std::move(opener)) {}

StreamRecord& Router::record(StreamKey key, BitReader& reader, std::uint64_t count, bool mpeg2,
                             std::span<const std::uint8_t> lpcm_header) {
  StreamRecord*& slot =
      key.substream >= 0 ? by_substream_[static_cast<std::size_t>(key.substream)]
                         : by_stream_id_[static_cast<std::size_t>(key.stream_id)];
  if (slot != nullptr) return *slot;
  auto made = std::make_unique<StreamRecord>();
  StreamRecord& s = *made;
  s.key = key;
  if (key.substream >= 0xA0 && key.substream <= 0xA7) {
    s.lpcm = es::parse_lpcm_header(lpcm_header);
  }
  const std::span<const std::uint8_t> first = reader.peek_ahead(std::min(count, kLookAt));
  s.info = es::recognise(key.stream_id, key.substream, first, lpcm_header);
  if (first.size() < count && s.info.codec != nullptr &&
      std::string_view(s.info.codec) == "mpeg1video") {
    // The sequence extension that tells MPEG-2 may lie past what is in view: undecided.
    s.info.codec = nullptr;
    s.info.extension = "bin";
  }
  s.info_told = s.info.codec != nullptr || s.info.kind == es::Kind::padding ||
                s.info.kind == es::Kind::navigation || s.info.kind == es::Kind::data;
  if (key.substream < 0 && mapped_[static_cast<std::size_t>(key.stream_id)]) {
    const Mapped& m = *mapped_[static_cast<std::size_t>(key.stream_id)];
    s.language = m.language;
    if (m.info.codec != nullptr && !same_family(m.info, s.info)) {
      // The map names a codec the first bytes do not show (H.264 on e0, AAC on c0...).
      s.info = m.info;
      s.info_told = !stand_in_key(m.info).has_value();
    }
  }
  if (opener_) opener_(s, first, mpeg2);
  slot = &s;
  order_.push_back(std::move(made));
  return s;
}

void Router::recognise_later(StreamRecord& s, BitReader& reader, std::uint64_t count) {
  if (s.packets > kRecogniseWithin) {
    s.info_told = true;
    return;
  }
  int stream_id = s.key.stream_id;
  int substream = s.key.substream;
  if (s.key.pid >= 0) {
    // A transport stream's PID: read as the program stream's stream of the same codec.
    const std::optional<StreamKey> key = stand_in_key(s.info);
    if (!key) {
      s.info_told = true;  // the stream type has told all there is to read
      return;
    }
    stream_id = key->stream_id;
    substream = key->substream;
  }
  const es::StreamInfo info =
      es::recognise(stream_id, substream, reader.peek_ahead(std::min(count, kLookAt)));
  if (info.codec != nullptr && (s.key.pid < 0 || info.facts.sample_rate > 0 ||
                                 info.facts.width > 0)) {
    s.info.codec = info.codec;
    s.info.facts = info.facts;
    s.info_told = true;
  }
}

void Router::packet(BitReader& reader, int stream_id, bool mpeg2, std::int64_t payload_count,
                    std::optional<std::uint64_t> pts, std::uint64_t offset) {
  std::uint64_t count = payload_count > 0 ? static_cast<std::uint64_t>(payload_count) : 0;
  const bool show = progress_ && !settings_.quiet;
  StreamRecord* s;
  bool damaged = false;
  std::uint8_t header[7] = {};
  if (stream_id == kPrivateStream1Id && mpeg2 && split_private_stream_1_) {
    if (count == 0) {
      // Nothing tells the substream.
      ++unattributed_damaged_;
      if (show) out_.put('.');
      return;
    }
    const int substream = static_cast<int>(reader.show_bits(8));
    const auto length = static_cast<std::uint64_t>(substream_header_length(substream));
    if (count < length) {
      damaged = true;
    } else {
      for (std::uint64_t i = 0; i < length; ++i) header[i] = static_cast<std::uint8_t>(reader.get_bits(8));
      count -= length;
    }
    const std::span<const std::uint8_t> lpcm_header =
        length == 7 && !damaged ? std::span<const std::uint8_t>(header + 4, 3)
                                : std::span<const std::uint8_t>();
    s = &record({stream_id, substream}, reader, damaged ? 0 : count, mpeg2, lpcm_header);
    if (!damaged && s->lpcm && length == 7) {
      const std::optional<es::LpcmFormat> format = es::parse_lpcm_header(lpcm_header);
      if (!format || format->sample_rate != s->lpcm->sample_rate ||
          format->channels != s->lpcm->channels ||
          format->bits_per_sample != s->lpcm->bits_per_sample) {
        if (s->left_out++ == 0) {
          err_.printf("Stream %s changes its LPCM format in the packet at byte %" PRIu64
                      " (%s, not %s): packets in another format than the first are left out\n",
                      stream_key_name(s->key).c_str(), offset,
                      format ? describe(*format).c_str() : "an undefined format",
                      describe(*s->lpcm).c_str());
        }
        if (show) out_.put(s->progress);
        ++s->packets;
        reader.skip_payload(count);
        return;
      }
    }
  } else {
    s = &record({stream_id, -1}, reader, count, mpeg2, {});
  }
  if (damaged) {
    if (show) out_.put(s->progress);
    ++s->packets;
    follow(*s, pts);
    ++s->damaged;
    reader.skip_payload(count);
    return;
  }
  begin_unit(*s, pts, reader, count);
  take(*s, reader, count);
}

void Router::damaged_packet(BitReader& reader, int stream_id) {
  // Private stream 1 split into substreams: the byte that tells the substream is not read.
  StreamRecord* s = stream_id == kPrivateStream1Id && split_private_stream_1_
                        ? nullptr
                        : &record({stream_id, -1}, reader, 0, true, {});
  if (progress_ && !settings_.quiet) out_.put(s != nullptr ? s->progress : '.');
  if (s == nullptr) {
    ++unattributed_damaged_;
    return;
  }
  ++s->packets;
  s->damaged += 1;
}

void Router::follow(StreamRecord& s, std::optional<std::uint64_t> pts) {
  if (!pts) return;
  if (!s.first_pts) {
    s.first_pts = *pts;
    s.last_pts = static_cast<std::int64_t>(*pts);
  } else {
    s.last_pts = follow_clock(*s.last_pts, *pts);
  }
}

void Router::begin_unit(StreamRecord& s, std::optional<std::uint64_t> pts, BitReader& reader,
                        std::uint64_t in_view) {
  if (progress_ && !settings_.quiet) out_.put(s.progress);
  ++s.packets;
  follow(s, pts);
  if (!s.info_told && in_view > 0) recognise_later(s, reader, in_view);
}

StreamRecord* Router::pid_record(int pid) const {
  return by_pid_.empty() ? nullptr : by_pid_[static_cast<std::size_t>(pid)];
}

StreamRecord& Router::make_pid_record(int pid, const es::StreamInfo& info, int program,
                                      int stream_type, const std::string& language,
                                      std::span<const std::uint8_t> first, bool open) {
  if (by_pid_.empty()) by_pid_.assign(8192, nullptr);
  auto made = std::make_unique<StreamRecord>();
  StreamRecord& s = *made;
  s.key = {0, -1, pid};
  s.info = info;
  s.program = program;
  s.stream_type = stream_type;
  s.language = language;
  by_pid_[static_cast<std::size_t>(pid)] = &s;
  order_.push_back(std::move(made));
  if (open) open_pid_record(s, first);
  return s;
}

void Router::open_pid_record(StreamRecord& s, std::span<const std::uint8_t> first) {
  if (s.opened) return;
  s.opened = true;
  const es::StreamInfo info = s.info;  // what the PMT says
  // The stream type tells the codec; the first bytes tell MPEG video's version, MPEG audio's
  // layer, and the facts.
  const std::optional<StreamKey> stand_in =
      info.codec != nullptr ? stand_in_key(info) : std::nullopt;
  if (stand_in) {
    const es::StreamInfo seen = es::recognise(stand_in->stream_id, stand_in->substream, first);
    if (stand_in->stream_id != kPrivateStream1Id) {
      if (seen.codec != nullptr) {
        s.info.codec = seen.codec;
        s.info.extension = seen.extension;
        s.info.facts = seen.facts;
      }
    } else if (seen.facts.sample_rate > 0) {
      s.info.facts = seen.facts;  // AC-3 and DTS: the stream type's codec stays
    }
  }
  if (info.codec == nullptr && info.kind == es::Kind::data && s.stream_type != 0x05) {
    // The PMT names no codec (stream_type 0x06 without a telling descriptor, as ffmpeg's m2ts
    // mode writes AAC, or an unknown stream_type): what the payload plainly is.
    if (const std::optional<es::StreamInfo> audio = es::recognise_audio_payload(first)) {
      s.info = *audio;
    } else if (const std::optional<es::StreamInfo> video = es::recognise_video_payload(first)) {
      s.info = *video;
    }
  } else if (info.codec != nullptr && std::string_view(info.codec).starts_with("aac")) {
    // AAC's facts from its first frame.
    const std::optional<es::StreamInfo> seen = es::recognise_audio_payload(first);
    if (seen && std::string_view(seen->codec) == info.codec) s.info.facts = seen->facts;
  }
  s.info_told = s.info.facts.sample_rate > 0 || s.info.facts.width > 0 ||
                (s.info.kind != es::Kind::video && s.info.kind != es::Kind::audio);
  if (opener_) opener_(s, first, true);
}

}  // namespace route
