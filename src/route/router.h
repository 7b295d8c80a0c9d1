#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/lending.h"
#include "common/run_settings.h"
#include "es/audio_frames.h"
#include "es/es.h"
#include "es/lpcm.h"
#include "es/pictures.h"
#include "es/subtitle_units.h"
#include "events/events.h"
#include "events/stream_key.h"
#include "route/time_line.h"
#include "sinks/sink.h"

namespace route {

// A change of a stream's facts: where (the packet whose payload shows it) and the new facts.
struct FactsChange {
  std::uint64_t offset;
  es::Facts facts;
};

// What a run that follows time counts of a subtitle stream: the units a player shows (DVD
// subpicture units, PGS display sets), as its packets add up to them.
struct SubtitleUnits {
  std::unique_ptr<es::SpuAssembler> spu;        // DVD subpictures
  std::unique_ptr<es::DisplaySetCounter> sets;  // PGS
  std::uint64_t whole = 0;
  std::uint64_t broken = 0;  // DVD: units; PGS: segments not whole in their packets
  struct At {
    std::uint64_t offset;  // of the packet of the unit's first bytes
    std::uint64_t pts;     // as carried
  };
  std::optional<At> first;  // the first and the last whole unit
  std::optional<At> last;
  std::optional<At> under_way;  // DVD: the unit's first packet; PGS: the packet under way
};

// What a run that follows time keeps of a stream: its time line, its audio frames walked
// through its payload, the changes of its facts, its subtitles.
struct Timing {
  TimeLine line;
  std::unique_ptr<es::AudioFrames> frames;  // audio whose frames are walked, else null
  std::vector<FactsChange> changes;
  es::Facts current;  // the facts as they stand
  es::Facts unit_facts;  // as they stood when the unit under way began
  std::uint64_t seen_changes = 0;  // frames->changes() already listed
  std::uint64_t unit_offset = 0;   // of the unit under way
  double anchor = 0;  // the last stamp, followed: the time of the first frame begun after it
  // Video: the pictures begun in its payload; whether it puts several in one unit (then the
  // units without a stamp are looked at too, else only those with one); the last stamp's
  // decoding time (followed), the pictures begun since, and the shortest step per picture
  // between two stamps of a stretch (a frame's duration where the headers tell no frame
  // rate; 0 while not known).
  std::unique_ptr<es::PictureCounter> pictures;
  bool dense = false;
  double last_decode = 0;
  int last_pictures = 0;
  std::size_t last_jumps = 0;
  double step_frame = 0;
  // The least a stamp's PTS lies past the DTS it carries: how long the stream's pictures wait
  // at the least before they are shown; -1 before any stamp with a DTS.
  double least_delay = -1;
  events::TimeBreak told = events::TimeBreak::kNone;  // by the program's clock, for the next stamp
  std::unique_ptr<SubtitleUnits> subtitles;  // DVD subpictures and PGS, else null
  bool walks = false;  // the payload goes through `frames` or `subtitles`
  Timing(bool reordered, bool sparse) : line(reordered, sparse) {}
};

// What the run knows of one stream of the input, from its first packet on.
struct StreamRecord {
  StreamKey key;
  // Kind, codec, extension and header facts: from the first packet's payload, and from later
  // packets as long as no header has told (`info_told`).
  es::StreamInfo info;
  bool info_told = false;
  std::uint64_t packets = 0;
  std::uint64_t bytes = 0;     // payload as it goes out (LPCM: the sample bytes)
  std::uint64_t damaged = 0;   // packets too short for their substream or PES header
  std::uint64_t left_out = 0;  // LPCM packets in another format than the first
  std::optional<std::uint64_t> first_pts;  // 33 bits, as carried
  std::optional<std::int64_t> last_pts;    // followed across the wrap at 2^33
  std::optional<es::LpcmFormat> lpcm;      // the format of the first LPCM packet
  // Transport streams: what the PMT says, and what went wrong on the PID.
  int program = 0;
  int stream_type = -1;
  std::string language;  // as carried (the 3 bytes of an ISO 639 descriptor), or empty
  std::uint64_t lost = 0;        // packets lost (continuity counter jumps)
  std::uint64_t errors = 0;      // packets with transport_error_indicator set, dropped
  std::uint64_t scrambled = 0;   // packets not written: transport_scrambling_control set
  std::uint64_t duplicates = 0;  // packets sent twice, passed over
  // Set by the opener: where the payload goes (none: passed over), the progress character,
  // and the file's name for the listing.
  events::Consumer* sink = nullptr;
  sinks::PlainSink* plain = nullptr;  // the sink, when it is one: called without a lookup
  char progress = '.';
  std::string file_name;
  bool opened = false;  // the opener has been called
  bool dropping = false;  // the current unit is left out (an LPCM unit in another format)
  bool over = false;      // its PID carries a table now: a stream met there later is another
  std::unique_ptr<Timing> timing;  // when the run follows time, from its first unit
};

// The one place that knows where a stream's payload goes: the demultiplexers' events go to
// it, and it turns them into calls on each stream's consumers. It finds or makes the
// stream's record at its first unit (where the opener decides its consumer), writes the
// progress character, keeps each stream's counts and time stamps, takes the tables' word on
// each stream, and hands the payload on or passes it over.
class Router final : public events::Handler {
 public:
  // Called once for each stream, at its first unit, after the record's key, info and lpcm
  // are set; `first` shows the start of the payload as it goes out. Sets sink, progress and
  // file_name (by default: none, '.', empty).
  using Opener = std::function<void(StreamRecord& record, std::span<const std::uint8_t> first,
                                    bool mpeg2)>;
  // Told every table entry as it comes (the frontend's choice of the default streams).
  using TableWatcher = std::function<void(const events::TableEntry& entry)>;

  Router(const RunSettings& settings, Console& out, Console& err, Opener opener);

  // Progress characters are written unless quiet or this is off.
  void set_progress(bool on) { progress_ = on; }
  void set_table_watcher(TableWatcher watcher) { table_watcher_ = std::move(watcher); }
  // Follows time: each stream's time line, audio frames and changes of facts, and the clock
  // references' time lines. Before the demultiplexer is made (it asks wants_clocks()).
  void set_time_line(bool on) { time_line_ = on; }
  // Follows the time lines of the video streams alone (what places subtitles beside them).
  void set_video_time_line(bool on) { video_time_line_ = on; }
  // The end of the input: the last stretches take in the frames after their last stamps.
  void finish();
  // The clock references' time lines, by PID (-1: a program stream's SCR).
  const std::map<int, TimeLine>& clocks() const { return clocks_; }

  // events::Handler.
  //
  // A program stream's unit on a stream met first gets the map's codec where its first bytes
  // tell none or another one (MPEG video and audio are still told apart by their first
  // bytes: MPEG-1 or 2, the layer); streams already met keep theirs. An LPCM unit in another
  // format than the stream's first is left out, with a warning the first time. A transport
  // stream's PID gets its record at its first unit, from what the PMT says of it (the stream
  // type's codec, refined by the first bytes), or unopened at its first scrambled packet.
  void unit_begin(const events::Unit& unit, Lender& source) override;
  void payload(const StreamKey& key, const std::uint8_t* data, std::size_t size,
               Lender* lender) override {
    StreamRecord* const s = find(key);
    if (s == nullptr || s->dropping) return;
    s->bytes += size;
    if (s->timing != nullptr && s->timing->walks) walk(*s, data, size);
    if (s->plain != nullptr) {
      s->plain->bytes(data, size, lender);
    } else if (s->sink != nullptr) {
      s->sink->bytes(data, size, lender);
    }
  }
  void payload_runs(const StreamKey& key, const events::Runs& runs) override;
  void unit_end(const StreamKey& key) override;
  void damage(const events::Damage& damage) override;
  void table(const events::TableEntry& entry) override;
  void pid_taken_by_table(int pid) override;
  // A stream carried in sections is listed, not written.
  void sections_packet(int pid) override;
  void clock(const events::ClockReference& clock) override;
  bool wants_clocks() const override { return time_line_; }

  // The record of the stream on `pid` (the last one, when the PID has carried several), or
  // nullptr before its first unit.
  StreamRecord* pid_record(int pid) const {
    const std::unique_ptr<StreamRecord*[]>& page = by_pid_[static_cast<std::size_t>(pid) >> 8];
    return page ? page[pid & 0xFF] : nullptr;
  }

  // Every stream met, in the order of first appearance.
  const std::vector<std::unique_ptr<StreamRecord>>& streams() const { return order_; }
  // Private stream 1 packets with no byte to tell their substream (damaged).
  std::uint64_t unattributed_damaged() const { return unattributed_damaged_; }

 private:
  StreamRecord* find(const StreamKey& key) const {
    if (key.pid >= 0) return pid_record(key.pid);
    return key.substream >= 0 ? by_substream_[static_cast<std::size_t>(key.substream)]
                              : by_stream_id_[static_cast<std::size_t>(key.stream_id)];
  }
  // The record that a transport stream's PID carries now, or nullptr.
  StreamRecord* live_pid_record(int pid) const {
    StreamRecord* const s = pid_record(pid);
    return s != nullptr && !s->over ? s : nullptr;
  }
  StreamRecord& record(StreamKey key, std::span<const std::uint8_t> first, std::uint64_t count,
                       bool mpeg2, std::span<const std::uint8_t> lpcm_header);
  void program_stream_unit(const events::Unit& unit, Lender& source);
  void transport_stream_unit(const events::Unit& unit, Lender& source);
  // A unit of `s` begins: counts it, follows its time stamps, writes its progress character,
  // and looks at its first bytes while the stream's headers have not told.
  void begin_unit(StreamRecord& s, const events::Unit& unit, Lender& source);
  // Looks at the first `count` payload bytes of a unit that promises `promised`.
  void recognise_later(StreamRecord& s, Lender& source, std::uint64_t count,
                       std::uint64_t promised);
  void follow(StreamRecord& s, std::optional<std::uint64_t> pts);
  // Following time: a unit of `s` begins.
  void time_unit(StreamRecord& s, const events::Unit& unit, Lender& source);
  // A video frame's duration, by the frame rate or the stamps; 0 when neither tells.
  static double video_frame(const Timing& t);
  // The stretch reaches past the pictures begun since the last stamp.
  static void reach_pictures(Timing& t);
  // Following time: a packet of a subtitle stream begins, ends.
  static void begin_subtitle_packet(SubtitleUnits& u, const events::Unit& unit);
  static void end_subtitle_packet(Timing& t);
  // Following time: payload of `s` through its audio frames or its subtitle units.
  void walk(StreamRecord& s, const std::uint8_t* data, std::size_t size);

  // Transport streams: makes the record of `pid` from what its table says, and opens it
  // unless `open` is false (a PID met scrambled, whose payload nothing can read yet).
  StreamRecord& make_pid_record(int pid, std::span<const std::uint8_t> first, bool open);
  void open_pid_record(StreamRecord& record, std::span<const std::uint8_t> first);
  void set_mapped(int stream_id, const es::StreamInfo& info, const std::string& language);
  void open(StreamRecord& s, std::span<const std::uint8_t> first, bool mpeg2);
  // What the PMT last said of the record's PID: its codec, program, stream type, language.
  void take_table(StreamRecord& s) const;

  const RunSettings& settings_;
  Console& out_;
  Console& err_;
  Opener opener_;
  TableWatcher table_watcher_;
  bool progress_ = true;
  bool time_line_ = false;
  bool video_time_line_ = false;
  std::map<int, TimeLine> clocks_;
  struct Mapped {
    es::StreamInfo info;
    std::string language;
  };
  std::array<std::optional<Mapped>, 256> mapped_{};  // by stream_id, from the map
  std::array<StreamRecord*, 256> by_stream_id_{};
  std::array<StreamRecord*, 256> by_substream_{};
  // By PID, the last record made for it, in pages of 256 made at the first PID of each.
  std::array<std::unique_ptr<StreamRecord*[]>, 32> by_pid_{};
  std::map<int, events::TableEntry> pid_tables_;  // what the PMTs say of each PID
  // By PID, the counts a transport stream's PID gathers before its record is listed: the
  // record it then becomes.
  std::map<int, StreamRecord> pending_;
  std::vector<std::unique_ptr<StreamRecord>> order_;
  std::uint64_t unattributed_damaged_ = 0;
};

}  // namespace route
