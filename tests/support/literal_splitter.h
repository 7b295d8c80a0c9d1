#pragma once

// The whole split written the plain way, as its behaviour is defined: the literal bit window,
// every field read in order, every payload byte taken with get_bits(8) and appended one at a
// time. It shares no code with the tool, so the differential tests compare two independent
// readings of the same rules.

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "frontend/program.h"
#include "support/literal_bit_reader.h"

namespace literal {

inline void append(std::string& s, const char* format, ...) __attribute__((format(printf, 2, 3)));
inline void append(std::string& s, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  s += text;
}

struct Splitter {
  LiteralBitReader r;
  RunSettings settings;
  MemoryRun run;
  bool mpeg2 = false;     // the kind of the last pack header
  bool seen_pack = false;  // a pack header has been read

  struct Clock {
    std::uint32_t hi, mid, lo;
  };
  Clock clock() {
    Clock c;
    c.hi = r.get_bits(3);
    r.flush_bits(1);
    c.mid = r.get_bits(15);
    r.flush_bits(1);
    c.lo = r.get_bits(15);
    r.flush_bits(1);
    return c;
  }
  static unsigned top(const Clock& c) { return c.hi >> 2; }
  static unsigned long low(const Clock& c) { return ((c.hi & 3u) << 30) | (c.mid << 15) | c.lo; }

  void pack() {
    Clock scr;
    long mux_rate;
    seen_pack = true;
    mpeg2 = r.show_bits(2) == 1;
    if (mpeg2) {
      r.flush_bits(2);
      scr = clock();
      r.get_bits(9);
      r.flush_bits(1);
      mux_rate = r.get_bits(22);
      r.flush_bits(2);
      r.flush_bits(5);
      const int stuffing = static_cast<int>(r.get_bits(3));
      for (int i = 0; i < stuffing; ++i) r.flush_bits(8);
    } else {
      r.flush_bits(4);
      scr = clock();
      r.flush_bits(1);
      mux_rate = r.get_bits(22);
      r.flush_bits(1);
    }
    if (settings.verbose_level >= 2) {
      append(run.out, "pack: ");
      append(run.out, "sys_clock_ref=%01x%08lx,", top(scr), low(scr));
      append(run.out, " mux_rate=%ld\n", mux_rate);
    }
  }

  void system() {
    const int header_length = static_cast<int>(r.get_bits(16));
    r.flush_bits(1);
    const long rate_bound = r.get_bits(22);
    r.flush_bits(1);
    const int audio_bound = static_cast<int>(r.get_bits(6));
    const int fixed = static_cast<int>(r.get_one_bit());
    const int csps = static_cast<int>(r.get_one_bit());
    const int audio_lock = static_cast<int>(r.get_one_bit());
    const int video_lock = static_cast<int>(r.get_one_bit());
    r.flush_bits(1);
    const int video_bound = static_cast<int>(r.get_bits(5));
    const int reserved = static_cast<int>(r.get_bits(8));
    if (settings.verbose_level >= 1) {
      append(run.out, "system: ");
      append(run.out, "header_length=%d, ", header_length);
      append(run.out, "rate_bound=%ld, ", rate_bound);
      append(run.out, "audio_bound=%d, ", audio_bound);
      append(run.out, "fixed=%d, ", fixed);
      append(run.out, "CSPS=%d, ", csps);
      append(run.out, "audio_lock=%d, ", audio_lock);
      append(run.out, "video_lock=%d, ", video_lock);
      append(run.out, "video_bound=%d ", video_bound);
      append(run.out, "reserved=%d\n", reserved);
    }
    while (r.show_bits(1) == 1) {
      const unsigned id = r.get_bits(8);
      r.flush_bits(2);
      const int scale = static_cast<int>(r.get_bits(1));
      const int size = static_cast<int>(r.get_bits(13));
      if (settings.verbose_level >= 1) {
        append(run.out, "stream_id=%02x, ", id);
        append(run.out, "STD_buffer_bound_scale=%d, ", scale);
        append(run.out, "STD_buffer_size_bound=%d\n", size);
      }
    }
  }

  // A PES packet whose header does not fit it: said, and its `rest` bytes passed over.
  void pass_over_damaged(unsigned id, int rest) {
    append(run.err, "Packet of stream %02x: its PES header runs past its end; passed over\n", id);
    for (int i = 0; i < rest; ++i) r.flush_bits(8);
  }

  void packet(unsigned id) {
    const int packet_length = static_cast<int>(r.get_bits(16));
    long long count = packet_length;
    const bool trace = settings.verbose_level >= 2;
    if (trace) {
      append(run.out, "packet: stream_id=%02x ", id);
      append(run.out, "packet_length=%d\n", packet_length);
    }
    const bool no_pes_header = id == 0xBC || id == 0xBE || id == 0xBF || id == 0xF0 || id == 0xF1 ||
                               id == 0xF2 || id == 0xF8 || id == 0xFF;
    // Before the first pack, a packet whose header begins with the bits 10 is an MPEG-2 one.
    const bool as_mpeg2 = seen_pack ? mpeg2 : r.show_bits(2) == 2;
    if (as_mpeg2 && no_pes_header) {
      // passed over whole
    } else if (as_mpeg2 && r.show_bits(2) == 2 && packet_length < 3) {
      // Too short for the flags and PES_header_data_length: passed over whole.
      pass_over_damaged(id, packet_length);
      count = 0;
    } else if (as_mpeg2 && r.show_bits(2) == 2) {
      r.flush_bits(2);
      r.get_bits(2);
      r.get_bits(1);
      r.get_bits(1);
      r.get_bits(1);
      r.get_bits(1);
      const int flags = static_cast<int>(r.get_bits(2));
      for (int i = 0; i < 6; ++i) r.get_bits(1);
      const int header_length = static_cast<int>(r.get_bits(8));
      const int stamps = flags == 3 ? 10 : flags == 2 ? 5 : 0;
      if (3 + std::max(header_length, stamps) > packet_length) {
        // The header would run past the packet: the rest of the packet is passed over.
        pass_over_damaged(id, packet_length - 3);
        count = 0;
      } else {
        int used = 0;
        if (flags == 2) {
          r.flush_bits(4);
          const Clock pts = clock();
          used = 5;
          if (trace) append(run.out, "presentation_time_stamp=%01x%08lx\n", top(pts), low(pts));
        } else if (flags == 3) {
          r.flush_bits(4);
          const Clock pts = clock();
          r.flush_bits(4);
          const Clock dts = clock();
          used = 10;
          if (trace) {
            append(run.out, "presentation_time_stamp=%01x%08lx,", top(pts), low(pts));
            append(run.out, "decoding_time_stamp=%01x%08lx\n", top(dts), low(dts));
          }
        }
        for (int i = used; i < header_length; ++i) r.flush_bits(8);
        count = packet_length - 3 - header_length;
      }
    } else if (id != 0xBF) {
      while (count > 0 && r.show_bits(8) == 0xFF) {
        r.flush_bits(8);
        --count;
      }
      // A packet that is all stuffing has no further field.
      if (count > 0) {
        if (r.show_bits(2) == 1) {
          r.flush_bits(2);
          const int scale = static_cast<int>(r.get_one_bit());
          const int size = static_cast<int>(r.get_bits(13));
          count -= 2;
          if (trace) {
            append(run.out, "STD_buffer_scale=%d, ", scale);
            append(run.out, "STD_buffer_size=%d\n", size);
          }
        }
        if (r.show_bits(4) == 2) {
          r.flush_bits(4);
          const Clock pts = clock();
          count -= 5;
          if (trace) append(run.out, "presentation_time_stamp=%01x%08lx\n", top(pts), low(pts));
        } else if (r.show_bits(4) == 3) {
          r.flush_bits(4);
          const Clock pts = clock();
          r.flush_bits(4);
          const Clock dts = clock();
          count -= 10;
          if (trace) {
            append(run.out, "presentation_time_stamp=%01x%08lx,", top(pts), low(pts));
            append(run.out, "decoding_time_stamp=%01x%08lx\n", top(dts), low(dts));
          }
        } else {
          --count;
          if (r.get_bits(8) != 0x0F) run.err += "0x0f expected!\n";
        }
      }
    }
    if (trace) append(run.out, "N=%lld\n", count);
    std::string* sink = id == 0xE0 ? &run.video : id == 0xC0 ? &run.audio : nullptr;
    if (!settings.quiet) run.out += id == 0xE0 ? 'V' : id == 0xC0 ? 'A' : '.';
    for (long long i = 0; i < count; ++i) {
      if (sink != nullptr) {
        sink->push_back(static_cast<char>(r.get_bits(8)));
      } else {
        r.flush_bits(8);
      }
    }
  }

  void demux() {
    for (;;) {
      r.byte_align();
      while (r.show_bits(24) != 1) r.flush_bits(8);
      const std::uint32_t code = r.get_bits(32);
      if (code == 0x1B9) return;
      if (code == 0x1BA) {
        pack();
      } else if (code == 0x1BB) {
        system();
      } else if (code >= 0x1BC) {
        packet(code & 0xFF);
      } else if (!settings.quiet) {
        append(run.out, "Unexpected startcode %08lx (ignored)\n", static_cast<unsigned long>(code));
      }
    }
  }
};

inline MemoryRun split(const std::vector<std::uint8_t>& input, const RunSettings& settings) {
  Splitter s{LiteralBitReader(input), settings, {}};
  try {
    s.r.bit_reader_init();
    s.demux();
  } catch (const LiteralBitReader::EndOfInput& end) {
    append(s.run.err, "pos=%" PRIu64 "\n", end.position);
    s.run.err += "EOF\n";
    s.run.status = 1;
  }
  return s.run;
}

}  // namespace literal
