#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/output_file.h"
#include "es/subtitle_units.h"
#include "events/events.h"

namespace sinks {

// The 16 colours (0xRRGGBB) of a VobSub index when nothing tells the subpictures' palette.
extern const std::array<std::uint32_t, 16> kDefaultPalette;

// DVD subpictures as a VobSub pair: the .sub file, the stream's PES packets in MPEG-2 program
// stream packs of 2048 bytes, and the .idx index of the subpicture units in it.
//
// Each packet of a whole unit goes out in a pack of its own (a packet longer than a pack holds,
// over several):
//
//   pack header      00 00 01 ba, SCR (the unit's PTS), mux rate 10.08 Mbit/s       14 bytes
//   PES header       00 00 01 bd, length(16), 81 (80 after the unit's first pack),
//                    PTS flags 80 (00), header length, the unit's PTS on its first
//                    pack, 0xff stuffing when 1 to 5 bytes would be left over        9(+5)+n
//   substream ID     0x20 + the stream's number                                       1
//   payload          the packet's bytes, unchanged
//   padding packet   00 00 01 be, length(16), 0xff... up to the pack's 2048 bytes
//
// A unit is held until it is whole (at most 64 KiB); a broken one (see es::SpuAssembler)
// goes into neither file and is counted. close() writes the index:
//
//   # VobSub index file, v7 (do not modify this line!)
//   ... size: WxH, palette: 16 colours, the stream's id: and index: line ...
//   timestamp: HH:MM:SS:mmm, filepos: XXXXXXXXX        one line a unit, in file order
//
// each unit's time from `place` (asked at close, when the time line is known, with the offset
// of the unit's first packet in the input and its PTS as carried), in milliseconds rounded to
// the nearest, 0 for a unit before the zero; the file position of the unit's first pack.
class VobSubSink final : public events::Consumer {
 public:
  struct Index {
    int number = 0;        // the stream's, 0-31 (the substream ID's low five bits)
    std::string language;  // the language as two letters, or empty
    std::array<std::uint32_t, 16> palette = kDefaultPalette;
    // Asked at close: the picture's size, {0, 0} when nothing tells it (then 720x576).
    std::function<std::pair<int, int>()> size;
    // Asked at close: where a PTS met at an input offset falls, in 90 kHz ticks from the zero.
    std::function<std::int64_t(std::uint64_t offset, std::uint64_t pts)> place;
  };

  VobSubSink(OutputFile& sub, OutputFile& idx, Index index)
      : sub_(sub), idx_(idx), index_(std::move(index)) {}

  void unit_begin(const events::Unit& unit) override;
  void bytes(const std::uint8_t* data, std::size_t size, Lender* lender) override;
  void unit_end() override;
  void close() override;
  std::string flush_for_exit() override;

  std::uint64_t units() const { return entries_.size(); }
  std::uint64_t broken() const { return broken_; }

  static constexpr std::size_t kPack = 2048;

 private:
  void judge(es::UnitEnd end);
  void write_unit();
  // One pack of `size` payload bytes; `first`: the unit's first, with its PTS.
  void write_pack(const std::uint8_t* data, std::size_t size, bool first);

  struct Entry {
    std::uint64_t filepos;
    std::uint64_t offset;
    std::uint64_t pts;
  };

  OutputFile& sub_;
  OutputFile& idx_;
  Index index_;
  es::SpuAssembler spu_;
  // The unit under way: its packets' payload back to back, where each ends, its first
  // packet's offset and PTS.
  std::vector<std::uint8_t> held_;
  std::vector<std::size_t> packet_ends_;
  std::uint64_t unit_offset_ = 0;
  std::uint64_t unit_pts_ = 0;
  std::uint64_t written_ = 0;  // bytes of the .sub
  std::vector<Entry> entries_;
  std::uint64_t broken_ = 0;
  bool closed_ = false;
};

// The index's text for the units at `times` (milliseconds) and `fileposes`.
std::string vobsub_index(const VobSubSink::Index& index, int width, int height,
                         const std::vector<std::pair<std::int64_t, std::uint64_t>>& units);

}  // namespace sinks
