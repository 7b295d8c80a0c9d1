#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bitreader/bit_reader.h"
#include "common/console.h"
#include "common/run_settings.h"
#include "es/es.h"
#include "es/lpcm.h"
#include "route/stream_key.h"
#include "sinks/sink.h"

namespace route {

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
  sinks::Sink* sink = nullptr;
  char progress = '.';
  std::string file_name;
  bool opened = false;  // the opener has been called
};

// The one place that knows where a packet's payload goes: from a stream key to a sink. The
// demultiplexer hands it every packet, the reader positioned at the payload; it writes the
// progress character, removes private stream 1's substream headers, keeps each stream's
// counts and time stamps, and moves the payload to the stream's sink or passes over it.
class Router {
 public:
  // Called once for each stream, at its first packet, after the record's key, info and lpcm
  // are set; `first` shows the start of the payload as it goes out. Sets sink, progress and
  // file_name (by default: none, '.', empty).
  using Opener = std::function<void(StreamRecord& record, std::span<const std::uint8_t> first,
                                    bool mpeg2)>;

  Router(const RunSettings& settings, Console& out, Console& err, Opener opener);

  // After an MPEG-2 pack, private stream 1 is split into its substreams when this is on
  // (otherwise, and after an MPEG-1 pack, it is one stream, "bd", as carried).
  void set_split_private_stream_1(bool on) { split_private_stream_1_ = on; }
  // Progress characters are written unless quiet or this is off.
  void set_progress(bool on) { progress_ = on; }

  // A program stream map's word on `stream_id` (0xbc..0xff): what its stream_type names, and
  // its language (as carried, or empty). A stream first met after it gets the map's codec
  // where its first bytes tell none or another one; MPEG video and audio are still told
  // apart by their first bytes (MPEG-1 or 2, the layer). Streams already met keep theirs.
  void set_mapped(int stream_id, const es::StreamInfo& info, const std::string& language);

  // One packet's payload: consumes exactly max(payload_count, 0) bytes. `mpeg2` tells that
  // the packet was read as an MPEG-2 PES packet; `pts` is its presentation time stamp;
  // `offset` where its start code is, for warnings.
  void packet(BitReader& reader, int stream_id, bool mpeg2, std::int64_t payload_count,
              std::optional<std::uint64_t> pts, std::uint64_t offset);

  // A packet read as an MPEG-2 PES packet whose header runs past its end, already passed
  // over: it counts as a damaged packet of its stream (of no stream when it is private
  // stream 1 split into substreams, whose byte is gone), with its progress character.
  void damaged_packet(BitReader& reader, int stream_id);

  // Transport streams: the record of the stream on `pid`, or nullptr before its first PES
  // packet; make_pid_record makes it, from what the PMT says (`info` from its stream type and
  // descriptors, refined by `first`, the start of the first PES payload), and opens it.
  // With `open` false the record is only made (a PID met scrambled, whose payload nothing
  // can read yet): open_pid_record opens it at its first readable PES packet.
  StreamRecord* pid_record(int pid) const;
  StreamRecord& make_pid_record(int pid, const es::StreamInfo& info, int program,
                                int stream_type, const std::string& language,
                                std::span<const std::uint8_t> first, bool open = true);
  void open_pid_record(StreamRecord& record, std::span<const std::uint8_t> first);
  // A PES packet of `s` begins: counts it, follows its time stamps, writes its progress
  // character, and looks at its first bytes while the stream's headers have not told.
  void begin_unit(StreamRecord& s, std::optional<std::uint64_t> pts, BitReader& reader,
                  std::uint64_t in_view);
  // `size` payload bytes of `s` in hand, copied to its sink.
  void take_copy(StreamRecord& s, const std::uint8_t* data, std::size_t size) {
    s.bytes += size;
    if (s.sink != nullptr) s.sink->write(data, size);
  }

  // `count` payload bytes of `s`, to its sink or passed over. When the input ends inside
  // them, the bytes that were there are counted before the end goes on up.
  void take(StreamRecord& s, BitReader& reader, std::uint64_t count) {
    const std::uint64_t start = reader.byte_position();
    try {
      if (s.sink != nullptr) {
        s.sink->take(reader, count);
      } else {
        reader.skip_payload(count);
      }
    } catch (const EndOfInput&) {
      s.bytes += reader.input_length() > start ? reader.input_length() - start : 0;
      throw;
    }
    s.bytes += count;
  }

  // Every stream met, in the order of first appearance.
  const std::vector<std::unique_ptr<StreamRecord>>& streams() const { return order_; }
  // Private stream 1 packets with no byte to tell their substream (damaged).
  std::uint64_t unattributed_damaged() const { return unattributed_damaged_; }

 private:
  StreamRecord& record(StreamKey key, BitReader& reader, std::uint64_t count, bool mpeg2,
                       std::span<const std::uint8_t> lpcm_header);
  void recognise_later(StreamRecord& s, BitReader& reader, std::uint64_t count);
  void follow(StreamRecord& s, std::optional<std::uint64_t> pts);

  const RunSettings& settings_;
  Console& out_;
  Console& err_;
  Opener opener_;
  bool split_private_stream_1_ = false;
  bool progress_ = true;
  struct Mapped {
    es::StreamInfo info;
    std::string language;
  };
  std::array<std::optional<Mapped>, 256> mapped_{};  // by stream_id, from the map
  std::array<StreamRecord*, 256> by_stream_id_{};
  std::array<StreamRecord*, 256> by_substream_{};
  std::vector<StreamRecord*> by_pid_;  // 8192 once a transport stream has a record
  std::vector<std::unique_ptr<StreamRecord>> order_;
  std::uint64_t unattributed_damaged_ = 0;
};

// The length of the substream header at the start of every packet of a private stream 1
// substream: 1 byte for subpictures (0x20-0x3f) and unknown ids, 4 for AC-3, DTS and SDDS
// (0x80-0x9f: id, frame header count, first access unit pointer), 7 for LPCM (0xa0-0xa7: the
// same four, then the three LPCM bytes).
int substream_header_length(int substream);

}  // namespace route
