#include "route/router.h"

#include <cinttypes>
#include <string_view>

#include "common/fatal_error.h"
#include "pes/clock_field.h"

namespace route {

namespace {


// Payload bytes looked at to recognise a stream's headers: that many, or the packet's
// payload when it is shorter, however the reads of the input came.
constexpr std::uint64_t kLookAt = 64 * 1024;  // what a lender shows at most
// A stream whose headers did not tell within this many packets is left as it is.
constexpr std::uint64_t kRecogniseWithin = 64;

// The payload a unit's header promises, of which the input may hold less (a packet cut short).
std::uint64_t promised_payload(const events::Unit& unit) {
  const std::uint64_t size = unit.size > 0 ? static_cast<std::uint64_t>(unit.size) : 0;
  return std::max(unit.in_view, size);
}

std::string describe(const es::LpcmFormat& f) {
  return format_message("%d Hz, %d channels, %d bits", f.sample_rate, f.channels,
                        f.bits_per_sample);
}

// The program stream key whose recogniser is the codec's reader: MPEG video and audio (also
// for a video or audio stream whose codec is not known), AC-3 and DTS; none for the codecs
// no stream key's recogniser reads (H.264, HEVC, AAC...) and for other kinds.
std::optional<StreamKey> stand_in_key(const es::StreamInfo& info) {
  if (info.kind != es::Kind::video && info.kind != es::Kind::audio) return std::nullopt;
  switch (es::codec_entry(info.codec).reader) {
    case es::Reader::ac3:
      return StreamKey{kPrivateStream1Id, 0x80};
    case es::Reader::dts:
      return StreamKey{kPrivateStream1Id, 0x88};
    case es::Reader::mpeg_video:
    case es::Reader::mpeg_audio:
      return StreamKey{info.kind == es::Kind::video ? kVideoStreamId : kAudioStreamId, -1};
    case es::Reader::none:
      if (info.codec != es::Codec::unknown) return std::nullopt;
      return StreamKey{info.kind == es::Kind::video ? kVideoStreamId : kAudioStreamId, -1};
    case es::Reader::aac:
      return std::nullopt;
  }
  return std::nullopt;
}

// A video codec whose facts the stream key's recognisers do not read (no program stream
// key stands in for it): H.264, HEVC, MPEG-4 visual, read by video_facts.
bool told_by_video_facts(const es::StreamInfo& info) {
  return info.kind == es::Kind::video &&
         (info.codec == es::Codec::h264 || info.codec == es::Codec::hevc ||
          info.codec == es::Codec::mpeg4);
}

}  // namespace

void Router::set_mapped(int stream_id, const es::StreamInfo& info, const std::string& language) {
  if (stream_id < 0 || stream_id > 0xFF) return;
  mapped_[static_cast<std::size_t>(stream_id)] = Mapped{info, language};
}

Router::Router(const RunSettings& settings, Console& out, Console& err, Opener opener)
    : settings_(settings), out_(out), err_(err), opener_(std::move(opener)) {}

StreamRecord& Router::record(StreamKey key, std::span<const std::uint8_t> first,
                             std::uint64_t count, bool mpeg2,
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
  s.info = es::recognise(key.stream_id, key.substream, first, lpcm_header);
  if (first.size() < count && s.info.codec == es::Codec::mpeg1video) {
    // The sequence extension that tells MPEG-2 may lie past what is in view: undecided.
    s.info.codec = es::Codec::unknown;
    s.info.extension = "bin";
  }
  s.info_told = s.info.codec != es::Codec::unknown || s.info.kind == es::Kind::padding ||
                s.info.kind == es::Kind::navigation || s.info.kind == es::Kind::data;
  if (key.substream < 0 && mapped_[static_cast<std::size_t>(key.stream_id)]) {
    const Mapped& m = *mapped_[static_cast<std::size_t>(key.stream_id)];
    s.language = m.language;
    if (m.info.codec != es::Codec::unknown && !es::same_family(m.info.codec, s.info.codec)) {
      // The map names a codec the first bytes do not show (H.264 on e0, AAC on c0...).
      s.info = m.info;
      s.info_told = !stand_in_key(m.info).has_value();
    }
  }
  open(s, first, mpeg2);
  slot = &s;
  order_.push_back(std::move(made));
  return s;
}

void Router::recognise_later(StreamRecord& s, Lender& source, std::uint64_t count,
                             std::uint64_t promised) {
  if (s.packets > kRecogniseWithin) {
    s.info_told = true;
    return;
  }
  int stream_id = s.key.stream_id;
  int substream = s.key.substream;
  if (s.key.pid >= 0) {
    if (told_by_video_facts(s.info)) {
      // H.264, HEVC, MPEG-4 visual: the facts of a parameter set or layer header to come.
      const std::optional<es::Facts> facts =
          es::video_facts(s.info.codec, source.ahead(std::min(count, kLookAt)));
      if (facts) {
        s.info.facts = *facts;
        s.info_told = true;
      }
      return;
    }
    // A transport stream's PID: read as the program stream's stream of the same codec.
    const std::optional<StreamKey> key = stand_in_key(s.info);
    if (!key) {
      s.info_told = true;  // the stream type has told all there is to read
      return;
    }
    stream_id = key->stream_id;
    substream = key->substream;
  }
  const std::span<const std::uint8_t> seen = source.ahead(std::min(count, kLookAt));
  const es::StreamInfo info = es::recognise(stream_id, substream, seen);
  // As at a program stream's first unit: MPEG-1 only when the rest of its packet was there
  // to see (a transport stream shows its first packet's payload only).
  if (s.key.pid < 0 && info.codec == es::Codec::mpeg1video && seen.size() < promised) return;
  if (info.codec != es::Codec::unknown && (s.key.pid < 0 || info.facts.sample_rate > 0 ||
                                 info.facts.width > 0)) {
    s.info.codec = info.codec;
    s.info.facts = info.facts;
    s.info_told = true;
  }
}

void Router::unit_begin(const events::Unit& unit, Lender& source) {
  if (unit.key.pid >= 0) {
    transport_stream_unit(unit, source);
  } else {
    program_stream_unit(unit, source);
  }
}

void Router::program_stream_unit(const events::Unit& unit, Lender& source) {
  const bool show = progress_ && !settings_.quiet;
  const std::uint64_t count = unit.in_view;
  // A stream met first: the start of its payload tells what it is.
  StreamRecord* const known = find(unit.key);
  StreamRecord& s = known != nullptr ? *known
                                     : record(unit.key, source.ahead(std::min(count, kLookAt)),
                                              promised_payload(unit), unit.mpeg2,
                                              unit.lpcm_header);
  s.dropping = true;
  if (unit.cut) {
    // Its substream header is cut short: a damaged packet of the stream.
    if (show) out_.put(s.progress);
    ++s.packets;
    follow(s, unit.pts);  // a damaged packet's time stamps count all the same
    s.damaged += 1;
    return;
  }
  if (s.lpcm && unit.lpcm_header.size() == 3) {
    const std::optional<es::LpcmFormat> format = es::parse_lpcm_header(unit.lpcm_header);
    if (!format || format->sample_rate != s.lpcm->sample_rate ||
        format->channels != s.lpcm->channels ||
        format->bits_per_sample != s.lpcm->bits_per_sample) {
      if (s.left_out++ == 0) {
        err_.printf("Stream %s changes its LPCM format in the packet at byte %" PRIu64
                    " (%s, not %s): packets in another format than the first are left out\n",
                    stream_key_name(s.key).c_str(), unit.offset,
                    format ? describe(*format).c_str() : "an undefined format",
                    describe(*s.lpcm).c_str());
      }
      if (show) out_.put(s.progress);
      ++s.packets;
      return;
    }
  }
  s.dropping = false;
  begin_unit(s, unit, source);
}

void Router::payload_runs(const StreamKey& key, const events::Runs& runs) {
  StreamRecord* const s = find(key);
  if (s == nullptr || s->dropping) return;
  s->bytes += runs.size * runs.count;
  if (s->timing != nullptr && s->timing->walks) {
    for (std::size_t k = 0; k < runs.count; ++k) walk(*s, runs.data + k * runs.stride, runs.size);
  }
  if (s->plain != nullptr) {
    s->plain->runs(runs);
  } else if (s->sink != nullptr) {
    s->sink->runs(runs);
  }
}

void Router::unit_end(const StreamKey& key) {
  StreamRecord* const s = find(key);
  if (s == nullptr || s->dropping) return;
  if (s->timing != nullptr && s->timing->subtitles != nullptr) end_subtitle_packet(*s->timing);
  if (s->plain != nullptr) {
    s->plain->unit_end();
  } else if (s->sink != nullptr) {
    s->sink->unit_end();
  }
}

void Router::damage(const events::Damage& damage) {
  const bool show = progress_ && !settings_.quiet;
  switch (damage.kind) {
    case events::DamageKind::kNoSubstream:
      ++unattributed_damaged_;
      if (show) out_.put('.');
      return;
    case events::DamageKind::kHeaderPastEnd: {
      StreamRecord& s = record(damage.key, {}, 0, true, {});
      if (show) out_.put(s.progress);
      ++s.packets;
      ++s.damaged;
      return;
    }
    default:
      break;
  }
  // A transport stream's PID.
  const int pid = damage.key.pid;
  StreamRecord* s = live_pid_record(pid);
  if (s == nullptr && damage.kind == events::DamageKind::kScrambled) {
    const auto table = pid_tables_.find(pid);
    if (table != pid_tables_.end() && !table->second.sections) {
      // Listed from its first packet, though nothing of it can be read yet.
      s = &make_pid_record(pid, {}, false);
    }
  }
  StreamRecord& counted = s != nullptr ? *s : pending_[pid];
  std::uint64_t& counter = damage.kind == events::DamageKind::kLost             ? counted.lost
                           : damage.kind == events::DamageKind::kTransportError ? counted.errors
                           : damage.kind == events::DamageKind::kScrambled      ? counted.scrambled
                           : damage.kind == events::DamageKind::kDuplicate ? counted.duplicates
                                                                           : counted.damaged;
  counter += damage.count;
}

void Router::table(const events::TableEntry& entry) {
  if (entry.key.pid >= 0) {
    pid_tables_.insert_or_assign(entry.key.pid, entry);
  } else {
    set_mapped(entry.key.stream_id, entry.info, entry.language);
  }
  if (table_watcher_) table_watcher_(entry);
}

void Router::pid_taken_by_table(int pid) {
  pid_tables_.erase(pid);
  if (StreamRecord* s = pid_record(pid)) s->over = true;
}

void Router::sections_packet(int pid) {
  if (live_pid_record(pid) == nullptr) make_pid_record(pid, {}, false);
}

void Router::open(StreamRecord& s, std::span<const std::uint8_t> first, bool mpeg2) {
  if (opener_) opener_(s, first, mpeg2);
  s.plain = dynamic_cast<sinks::PlainSink*>(s.sink);
}

void Router::take_table(StreamRecord& s) const {
  const auto table = pid_tables_.find(s.key.pid);
  if (table == pid_tables_.end()) return;
  s.info = table->second.info;
  s.program = table->second.program;
  s.stream_type = table->second.stream_type;
  s.language = table->second.language;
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

void Router::begin_unit(StreamRecord& s, const events::Unit& unit, Lender& source) {
  if (progress_ && !settings_.quiet) out_.put(s.progress);
  ++s.packets;
  follow(s, unit.pts);
  if (!s.info_told && unit.in_view > 0) {
    recognise_later(s, source, unit.in_view, promised_payload(unit));
  }
  if (time_line_ || (video_time_line_ && s.info.kind == es::Kind::video)) {
    time_unit(s, unit, source);
  }
  if (s.plain != nullptr) {
    s.plain->unit_begin(unit);
  } else if (s.sink != nullptr) {
    s.sink->unit_begin(unit);
  }
}

void Router::transport_stream_unit(const events::Unit& unit, Lender& source) {
  const int pid = unit.key.pid;
  StreamRecord* s = live_pid_record(pid);
  if (s == nullptr || !s->opened) {
    // What the recognisers see of the payload: the rest of this packet, whatever the reads.
    const std::span<const std::uint8_t> first = source.ahead(unit.in_view);
    if (s == nullptr) {
      s = &make_pid_record(pid, first, true);
    } else {
      take_table(*s);  // made while scrambled: what the PMT says now holds
      open_pid_record(*s, first);
    }
  }
  s->dropping = false;
  begin_unit(*s, unit, source);
}

StreamRecord& Router::make_pid_record(int pid, std::span<const std::uint8_t> first, bool open) {
  // With the counts the PID gathered before it had a record.
  auto made = std::make_unique<StreamRecord>();
  if (const auto counts = pending_.find(pid); counts != pending_.end()) {
    *made = std::move(counts->second);
    pending_.erase(counts);
  }
  StreamRecord& s = *made;
  s.key = {0, -1, pid};
  take_table(s);
  std::unique_ptr<StreamRecord*[]>& page = by_pid_[static_cast<std::size_t>(pid) >> 8];
  if (!page) page.reset(new StreamRecord*[256]());
  page[pid & 0xFF] = &s;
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
      info.codec != es::Codec::unknown ? stand_in_key(info) : std::nullopt;
  if (stand_in) {
    const es::StreamInfo seen = es::recognise(stand_in->stream_id, stand_in->substream, first);
    if (stand_in->stream_id != kPrivateStream1Id) {
      if (seen.codec != es::Codec::unknown) {
        s.info.codec = seen.codec;
        s.info.extension = seen.extension;
        s.info.facts = seen.facts;
      }
    } else if (seen.facts.sample_rate > 0) {
      s.info.facts = seen.facts;  // AC-3 and DTS: the stream type's codec stays
    }
  }
  if (info.codec == es::Codec::unknown && info.kind == es::Kind::data && s.stream_type != 0x05) {
    // The PMT names no codec (stream_type 0x06 without a telling descriptor, as ffmpeg's m2ts
    // mode writes AAC, or an unknown stream_type): what the payload plainly is.
    if (const std::optional<es::StreamInfo> audio = es::recognise_audio_payload(first)) {
      s.info = *audio;
    } else if (const std::optional<es::StreamInfo> video = es::recognise_video_payload(first)) {
      s.info = *video;
    }
  } else if (told_by_video_facts(info)) {
    if (const std::optional<es::Facts> facts = es::video_facts(info.codec, first)) {
      s.info.facts = *facts;
    }
  } else if (es::codec_entry(info.codec).reader == es::Reader::aac) {
    // AAC's facts from its first frame.
    const std::optional<es::StreamInfo> seen = es::recognise_audio_payload(first);
    if (seen && seen->codec == info.codec) s.info.facts = seen->facts;
  }
  s.info_told = s.info.facts.sample_rate > 0 || s.info.facts.width > 0 ||
                (s.info.kind != es::Kind::video && s.info.kind != es::Kind::audio);
  open(s, first, true);
}

namespace {

// Payload bytes looked at, at the start of each unit of a video stream, for a header that
// changes its facts: a sequence header or parameter set comes first in its unit.
constexpr std::uint64_t kChangeLookAt = 512;

// One frame's duration in 90 kHz ticks, by the frame rate; 0 when not known.
double frame_ticks(const es::Facts& f) {
  if (f.frame_rate_num <= 0 || f.frame_rate_den <= 0) return 0;
  return 90000.0 * f.frame_rate_den / f.frame_rate_num;
}

// The walk through a stream's audio frames, for the codecs whose frames it reads.
std::unique_ptr<es::AudioFrames> frames_of(const StreamRecord& s) {
  if (s.info.kind != es::Kind::audio) return nullptr;
  if (s.lpcm) return std::make_unique<es::AudioFrames>(*s.lpcm);
  switch (s.info.codec) {
    case es::Codec::mp1: case es::Codec::mp2: case es::Codec::mp3: case es::Codec::aac:
    case es::Codec::aac_latm: case es::Codec::ac3: case es::Codec::eac3: case es::Codec::dts:
      return std::make_unique<es::AudioFrames>(s.info.codec);
    default:
      return nullptr;
  }
}

// The facts `into` lacks, from `from`.
void fill_missing(es::Facts& into, const es::Facts& from) {
  auto fill = [](auto& field, const auto& value, auto empty) {
    if (field == empty) field = value;
  };
  fill(into.width, from.width, 0);
  fill(into.height, from.height, 0);
  fill(into.frame_rate_num, from.frame_rate_num, 0);
  fill(into.frame_rate_den, from.frame_rate_den, 0);
  fill(into.bit_rate, from.bit_rate, std::int64_t{0});
  fill(into.sample_rate, from.sample_rate, 0);
  fill(into.channels, from.channels, 0);
  fill(into.profile, from.profile, std::string());
  if (!into.level) into.level = from.level;
  fill(into.channel_layout, from.channel_layout, std::string());
  fill(into.bits_per_raw_sample, from.bits_per_raw_sample, 0);
}

}  // namespace

void Router::time_unit(StreamRecord& s, const events::Unit& unit, Lender& source) {
  if (s.timing == nullptr) {
    // Video whose DTS is not carried shows its pictures' PTS out of order.
    // Subtitles come with pauses between them, which are no gaps.
    s.timing = std::make_unique<Timing>(s.info.kind == es::Kind::video,
                                        s.info.kind == es::Kind::subtitle);
    s.timing->current = s.info.facts;
  }
  Timing& t = *s.timing;
  if (!time_line_) {
    // Following the video alone, to place subtitles beside it: the stretches are enough, each
    // stamp and a frame after it; no picture is counted, no header looked at again.
    if (unit.pts) {
      const std::int64_t at = t.line.stamp(unit.offset, *unit.pts, unit.dts, 0, unit.time_break);
      t.line.reach(static_cast<double>(at) + frame_ticks(s.info.facts));
    }
    return;
  }
  t.unit_offset = unit.offset;
  t.unit_facts = t.current;
  if (t.frames == nullptr && t.line.empty()) t.frames = frames_of(s);
  if (t.subtitles == nullptr && t.line.empty() &&
      (s.info.codec == es::Codec::dvd_subtitle || s.info.codec == es::Codec::hdmv_pgs_subtitle)) {
    t.subtitles = std::make_unique<SubtitleUnits>();
    if (s.info.codec == es::Codec::dvd_subtitle) {
      t.subtitles->spu = std::make_unique<es::SpuAssembler>();
    } else {
      t.subtitles->sets = std::make_unique<es::DisplaySetCounter>();
    }
  }
  t.walks = t.frames != nullptr || t.subtitles != nullptr;
  if (t.subtitles != nullptr) begin_subtitle_packet(*t.subtitles, unit);
  if (s.info.kind == es::Kind::video && s.info.codec != es::Codec::unknown && unit.pts &&
      unit.in_view > 0) {
    // A sequence header or parameter set comes at the start of the unit in which its picture
    // begins, which carries that picture's time stamp: a change of picture.
    const std::optional<es::Facts> seen =
        es::video_facts(s.info.codec, source.ahead(std::min(unit.in_view, kChangeLookAt)));
    if (seen) {
      if (es::facts_differ(t.current, *seen)) t.changes.push_back({unit.offset, *seen});
      t.current = *seen;
    }
  }
  if (s.info.kind == es::Kind::video && t.pictures == nullptr && s.info.codec != es::Codec::unknown) {
    t.pictures = std::make_unique<es::PictureCounter>(s.info.codec);
  }
  if (!unit.pts) {
    if (t.pictures != nullptr && t.dense && !t.line.empty() && unit.in_view > 0) {
      // Pictures after the last stamp, in a unit of their own.
      t.last_pictures += t.pictures->feed(source.ahead(unit.in_view));
      reach_pictures(t);
    }
    return;
  }
  events::TimeBreak told = unit.time_break;
  if (told == events::TimeBreak::kNone) told = t.told;
  t.told = events::TimeBreak::kNone;
  if (t.frames != nullptr) {
    // The stamp is that of the first frame to begin in this unit; the frames since the last
    // stamp take the time up to it.
    const double advance = t.frames->ticks_since_mark();
    t.line.reach(t.anchor + advance);
    t.anchor = static_cast<double>(t.line.stamp(unit.offset, *unit.pts, unit.dts, advance, told));
    t.frames->mark();
    return;
  }
  const std::int64_t at = t.line.stamp(unit.offset, *unit.pts, unit.dts, 0, told);
  t.anchor = static_cast<double>(at);
  if (s.info.kind != es::Kind::video) {
    t.line.reach(t.anchor);
    return;
  }
  const int pictures =
      t.pictures != nullptr ? t.pictures->feed(source.ahead(unit.in_view)) : 1;
  if (pictures > 1) t.dense = true;
  const double decode = static_cast<double>(unit.dts ? follow_clock(at, *unit.dts) : at);
  if (t.last_pictures > 0 && t.line.jumps().size() == t.last_jumps && decode > t.last_decode) {
    const double step = (decode - t.last_decode) / t.last_pictures;
    if (t.step_frame == 0 || step < t.step_frame) t.step_frame = step;
  }
  t.last_decode = decode;
  t.last_pictures = pictures;
  t.last_jumps = t.line.jumps().size();
  // The delay of the stamps that carry a DTS: a picture without one (a B picture) is shown
  // as it is decoded, and the pictures after it in decoding order wait as the others do.
  if (unit.dts && (t.least_delay < 0 || t.anchor - decode < t.least_delay)) {
    t.least_delay = t.anchor - decode;
  }
  t.line.reach(t.anchor + video_frame(t));
  reach_pictures(t);
}

double Router::video_frame(const Timing& t) {
  return frame_ticks(t.current) > 0 ? frame_ticks(t.current) : t.step_frame;
}

void Router::reach_pictures(Timing& t) {
  // The pictures begun since the last stamp follow it in decoding order: the last of them is
  // shown no earlier than the decoding time they take up and the least delay between
  // decoding and showing the stream's pictures.
  t.line.reach(t.last_decode + t.last_pictures * video_frame(t) + std::max(0.0, t.least_delay));
}

namespace {

void count_unit(SubtitleUnits& u, es::UnitEnd end) {
  if (end == es::UnitEnd::kBroken) ++u.broken;
  if (end != es::UnitEnd::kWhole) return;
  ++u.whole;
  if (!u.under_way) return;
  if (!u.first) u.first = u.under_way;
  u.last = u.under_way;
}

}  // namespace

void Router::begin_subtitle_packet(SubtitleUnits& u, const events::Unit& unit) {
  const std::optional<SubtitleUnits::At> at =
      unit.pts ? std::optional<SubtitleUnits::At>({unit.offset, *unit.pts}) : std::nullopt;
  if (u.spu != nullptr) {
    count_unit(u, u.spu->begin(unit.pts.has_value(), unit.size));
    if (at) u.under_way = at;  // a unit begins
  } else {
    u.sets->begin();
    u.under_way = at;
  }
}

void Router::end_subtitle_packet(Timing& t) {
  SubtitleUnits& u = *t.subtitles;
  if (u.spu != nullptr) {
    count_unit(u, u.spu->end());
  } else {
    u.sets->end();
    u.broken = u.sets->broken();
  }
}

void Router::walk(StreamRecord& s, const std::uint8_t* data, std::size_t size) {
  Timing& t = *s.timing;
  if (t.subtitles != nullptr) {
    SubtitleUnits& u = *t.subtitles;
    if (u.spu != nullptr) {
      u.spu->feed(data, size);
    } else {
      for (int sets = u.sets->feed(data, size); sets > 0; --sets) count_unit(u, es::UnitEnd::kWhole);
    }
    return;
  }
  es::AudioFrames& frames = *t.frames;
  const std::uint64_t read = frames.frames();
  frames.feed(data, size);
  if (read == 0 && frames.frames() > 0) {
    // The first frame read whole: what the first bytes did not tell.
    fill_missing(s.info.facts, frames.facts());
    t.current = frames.facts();
  }
  if (frames.changes() != t.seen_changes) {
    // At most one change a unit, to the facts its last frame read has, whichever way the
    // payload came in pieces; none when those are the facts the unit began with.
    t.seen_changes = frames.changes();
    if (t.changes.empty() || t.changes.back().offset != t.unit_offset) {
      t.changes.push_back({t.unit_offset, frames.facts()});
    } else {
      t.changes.back().facts = frames.facts();
    }
    if (!es::facts_differ(t.unit_facts, frames.facts())) t.changes.pop_back();
    t.current = frames.facts();
  }
}

void Router::clock(const events::ClockReference& c) {
  const auto [line, made] = clocks_.try_emplace(c.pid);
  line->second.stamp(c.offset, c.base, std::nullopt, 0, c.time_break);
  line->second.reach(static_cast<double>(line->second.last()));
  if (c.time_break != events::TimeBreak::kDiscontinuity || c.program == 0) return;
  // The program's clock starts again: so do the time stamps of every stream of it.
  for (const std::unique_ptr<StreamRecord>& s : order_) {
    if (s->program == c.program && s->key.pid != c.pid && s->timing != nullptr) {
      s->timing->told = events::TimeBreak::kDiscontinuity;
    }
  }
}

void Router::finish() {
  for (const std::unique_ptr<StreamRecord>& s : order_) {
    Timing* const t = s->timing.get();
    if (t != nullptr && t->frames != nullptr && !t->line.empty()) {
      t->line.reach(t->anchor + t->frames->ticks_since_mark());
    }
    if (t != nullptr && t->subtitles != nullptr) {
      SubtitleUnits& u = *t->subtitles;
      if (u.spu != nullptr) {
        count_unit(u, u.spu->finish());
      } else {
        end_subtitle_packet(*t);
      }
    }
  }
}

}  // namespace route
