#pragma once

// A handler of a demultiplexer's events that writes each down as one line of text, so that a
// test states the events it expects as a table: "begin e0 at=0 size=10 pts=90000",
// "bytes e0 10", "end e0", "damage 0100 lost 2 at=376", "table 0101 audio mp2 eng",
// "clock -1 base=1000 ext=5 at=0". Consecutive payload calls of one stream make one "bytes"
// line with their total; every payload byte is kept per stream as well.

#include <cinttypes>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "events/events.h"

class EventLog final : public events::Handler {
 public:
  explicit EventLog(bool clocks = false) : clocks_(clocks) {}

  std::vector<std::string> lines;
  std::map<std::string, std::string> bytes;  // by stream name

  void unit_begin(const events::Unit& unit, Lender&) override {
    std::string line = "begin " + stream_key_name(unit.key) +
                       " at=" + std::to_string(unit.offset) + " size=" + std::to_string(unit.size);
    if (unit.pts) line += " pts=" + std::to_string(*unit.pts);
    if (unit.dts) line += " dts=" + std::to_string(*unit.dts);
    if (!unit.lpcm_header.empty()) line += " lpcm";
    if (unit.cut) line += " cut";
    add(line);
  }
  void payload(const StreamKey& key, const std::uint8_t* data, std::size_t size,
               Lender*) override {
    const std::string name = stream_key_name(key);
    bytes[name].append(reinterpret_cast<const char*>(data), size);
    const std::string prefix = "bytes " + name + " ";
    if (!lines.empty() && lines.back().starts_with(prefix)) {
      const std::uint64_t before = std::stoull(lines.back().substr(prefix.size()));
      lines.back() = prefix + std::to_string(before + size);
    } else {
      add(prefix + std::to_string(size));
    }
  }
  void unit_end(const StreamKey& key) override { add("end " + stream_key_name(key)); }
  void damage(const events::Damage& d) override {
    static const char* const kNames[] = {"header past end", "no substream", "lost",
                                         "transport error", "scrambled", "duplicate",
                                         "broken unit"};
    add("damage " + stream_key_name(d.key) + " " + kNames[static_cast<int>(d.kind)] + " " +
        std::to_string(d.count) + " at=" + std::to_string(d.offset));
  }
  void table(const events::TableEntry& e) override {
    const char* kind = e.info.kind == es::Kind::video   ? "video"
                       : e.info.kind == es::Kind::audio ? "audio"
                                                        : "other";
    std::string line = "table " + stream_key_name(e.key) + " " + kind + " " +
                       (e.info.codec != es::Codec::unknown ? es::codec_name(e.info.codec) : "-");
    if (!e.language.empty()) line += " " + e.language;
    if (e.key.pid >= 0) line += " program=" + std::to_string(e.program);
    if (e.sections) line += " sections";
    add(line);
  }
  void sections_packet(int pid) override { add("sections " + stream_key_name({0, -1, pid})); }
  void pid_taken_by_table(int pid) override { add("taken " + stream_key_name({0, -1, pid})); }
  void clock(const events::ClockReference& c) override {
    add("clock " + std::to_string(c.pid) + " base=" + std::to_string(c.base) +
        " ext=" + std::to_string(c.extension) + " at=" + std::to_string(c.offset));
  }
  bool wants_clocks() const override { return clocks_; }

 private:
  void add(std::string line) { lines.push_back(std::move(line)); }
  bool clocks_;
};
