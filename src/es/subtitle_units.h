#pragma once

#include <cstddef>
#include <cstdint>

// How the PES packets of a subtitle stream add up to what a player shows: DVD subpicture
// units, and PGS display sets. Pure bookkeeping over the packets' bytes, fed in order.
namespace es {

// What became of a subpicture unit at a call.
enum class UnitEnd : std::uint8_t {
  kNone,    // nothing ended
  kWhole,   // the unit under way has all its bytes
  kBroken,  // a unit is lost: cut short, its header not a unit's, or its start not seen
};

// DVD subpicture units over the PES packets that carry them. A unit begins in a packet with a
// PTS and runs on in the packets after it, without one, until it has as many bytes as its first
// 16 bits say:
//
//   SPDSZ(16)  SP_DCSQTA(16)  pixel data ...  control sequences ...
//   |<------------------------- SPDSZ bytes ------------------------->|
//
// SPDSZ counts itself; SP_DCSQTA, the offset of the first control sequence, lies in
// [4, SPDSZ). Bytes that the unit's last packet holds past SPDSZ go with the unit.
//
// A unit is broken when a packet with a PTS begins before it has all its bytes, when one of
// its packets came short of what its header promised, when its header is no unit's, or when
// the input ends inside it. Packets without a PTS and no unit under way (the unit's first
// packet was not seen, or the unit broke) belong to no unit; a run of them counts as one
// broken unit.
class SpuAssembler {
 public:
  // A packet begins, with a PTS or without, and `promised` payload bytes (-1: as many as
  // come). kBroken when it ends a unit that had not all its bytes. A packet not ended when
  // the next begins came short.
  UnitEnd begin(bool pts, std::int64_t promised);
  // Whether the packet under way belongs to a unit.
  bool in_unit() const { return state_ == State::kGathering; }
  // Whether a packet has begun and not ended.
  bool in_packet() const { return in_packet_; }
  void feed(const std::uint8_t* data, std::size_t size);
  // The packet ends. kWhole when the unit has all its bytes with it, kBroken when it is lost
  // (the packet came short of its promise, or the unit's header is no unit's).
  UnitEnd end();
  // The input ends: the packet under way ends, kBroken when a unit is still under way.
  UnitEnd finish();

 private:
  enum class State : std::uint8_t { kIdle, kGathering, kLost };
  State state_ = State::kIdle;
  bool in_packet_ = false;
  std::int64_t promised_ = -1;
  std::uint64_t packet_got_ = 0;
  std::uint8_t header_[4] = {};
  std::size_t got_ = 0;  // the unit's bytes so far
  std::size_t size_ = 0;  // as its header says, once 2 bytes of it are in
};

// PGS display sets in the segments of a stream's PES payload (segment_type(8)
// segment_length(16), then segment_length bytes, each segment whole within its packet). A
// display set begins with its presentation composition segment (type 0x16); a segment that
// its packet does not hold whole is broken.
class DisplaySetCounter {
 public:
  // A packet begins: a segment under way in the last one is broken.
  void begin() { drop(); }
  // The display sets whose composition segment is whole in `data`.
  int feed(const std::uint8_t* data, std::size_t size);
  // The packet ends: a segment under way is broken.
  void end() { drop(); }
  std::uint64_t broken() const { return broken_; }

 private:
  void drop();
  std::uint8_t header_[3] = {};
  std::size_t got_ = 0;   // bytes of the segment under way, header included
  std::size_t want_ = 0;  // its whole size, once its header is in
  std::uint64_t broken_ = 0;
};

}  // namespace es
