#pragma once

// A transport stream read the plain way, as the splitter's behaviour is decided: every packet
// field read in order from the bytes, every payload byte appended one at a time, the tables
// checked with a CRC computed bit by bit. It shares no code with src/ts, so a test that
// compares the two compares two independent readings of the same rules.
//
// What it gives: per PID, the bytes a correct reading writes (the PES payloads, from the
// first PES packet the PID is known to carry), the warnings, and the status.

#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <vector>

namespace literal_ts {

struct Result {
  bool transport = false;  // false: not a transport stream, nothing else is set
  // Told a transport stream only by the rule for whole inputs too short for five sync bytes
  // (--all and --list; the three-name call reads such an input as a program stream).
  bool short_input = false;
  std::size_t first_sync = 0;
  std::size_t packet_size = 188;
  // Every PID whose first PES packet was read: its payload bytes, and the language of the
  // PMT's ISO 639 descriptor at that moment as it goes into a file name (empty: none).
  std::map<int, std::string> bytes;
  std::map<int, std::string> language;
  // The three-name call: the PIDs whose payload goes to the video and audio files (-1: none).
  int video_pid = -1;
  int audio_pid = -1;
  // The first video and audio PIDs of the first program's PMT, met or not (-1: none).
  int chosen_video = -1;
  int chosen_audio = -1;
  // PES PIDs whose every packet with payload was scrambled.
  std::set<int> scrambled_only;
  std::string err;
  int status = 0;

  std::string video() const { return video_pid >= 0 ? bytes.at(video_pid) : ""; }
  std::string audio() const { return audio_pid >= 0 ? bytes.at(audio_pid) : ""; }
};

class Reader {
 public:
  explicit Reader(const std::vector<std::uint8_t>& in) : in_(in) {}

  Result run() {
    if (!find_layout()) return result_;
    pos_ = result_.first_sync;
    try {
      while (pos_ < in_.size()) {
        if (in_[pos_] != 0x47) {
          resync();  // which may find another packet size
          continue;
        }
        start_ = pos_;
        packet();
        const std::size_t size = result_.packet_size;
        if (size == 192 && pos_ == in_.size()) break;  // the last packet needs no time code after it
        // A sync byte where the trailer would be and none after it: another packet size.
        if (size != 188 && pos_ + (size - 188) < in_.size() && in_[pos_] == 0x47 &&
            in_[pos_ + (size - 188)] != 0x47) {
          resync();
          continue;
        }
        skip(size - 188);
      }
    } catch (const Cut&) {
      say("Input ends inside a transport packet at byte %zu: %zu of its %zu bytes are there\n",
          start_, in_.size() - start_, result_.packet_size);
      result_.status = 1;
      at_end_ = false;
    }
    for (const auto& [pid, p] : pids_) {
      if (p.role == Role::pes && !p.record && p.scrambled_as_pes) result_.scrambled_only.insert(pid);
    }
    if (at_end_) {
      for (const auto& [pid, p] : pids_) {
        if (p.role != Role::pes) continue;
        if (p.record && p.in_pes && p.bounded && p.pes_left > 0) {
          say("Input ends inside a PES packet of PID %04x: %lld of its %lld payload bytes are there\n",
              pid, static_cast<long long>(p.pes_payload - p.pes_left),
              static_cast<long long>(p.pes_payload));
        }
        if (!p.record && p.scrambled_as_pes) {
          say("PID %04x: all %d of its packets are scrambled: nothing of it could be written\n",
              pid, p.scrambled);
        }
      }
    }
    result_.chosen_video = video_;
    result_.chosen_audio = audio_;
    return result_;
  }

 private:
  struct Cut {};
  static constexpr std::int64_t kUnbounded = INT64_MAX;
  enum class Role { unknown, pat, pmt, pes, sections };
  struct Pid {
    Role role = Role::unknown;
    int last_cc = -1;
    bool scramble_warned = false;
    int program = 0;            // of a PMT PID
    int stream_type = -1;       // of a PES PID
    std::string language;
    bool record = false;        // its first PES packet was read
    bool in_pes = false;
    std::int64_t pes_left = 0;  // kUnbounded: to the next unit start
    std::int64_t pes_payload = 0;
    bool bounded = false;
    int scrambled = 0;              // packets with scrambled payload
    std::vector<std::uint8_t> header;  // a PES packet's start that runs on into the next packet
    std::size_t header_at = 0;
    bool scrambled_as_pes = false;  // one of them came once the PMT named the PID
    // The section being put together.
    bool in_section = false;
    std::vector<std::uint8_t> section;
    // Joins: the count of table restarts at its last packet and at its last PES time stamp,
    // and that stamp.
    int restarts_at_packet = 0;
    int restarts_at_stamp = 0;
    bool has_pts = false;
    std::uint64_t last_pts = 0;
  };
  int restarts_ = 0;  // the PAT or a PID below 0x20 began again at counter 0

  // The PTS of a PES packet whose start lies whole in the next `left` bytes, or -1.
  std::int64_t pts_ahead(std::size_t left) const {
    if (left < 14 || pos_ + 14 > in_.size()) return -1;
    const std::uint8_t* b = &in_[pos_];
    if (b[0] != 0 || b[1] != 0 || b[2] != 1 || !has_pes_header(b[3]) || (b[6] >> 6) != 2 ||
        !(b[7] & 0x80)) {
      return -1;
    }
    return static_cast<std::int64_t>(pts_of(b + 9));
  }
  static std::uint64_t pts_of(const std::uint8_t* b) {
    return (std::uint64_t{b[0]} >> 1 & 7) << 30 | std::uint64_t{b[1]} << 22 |
           std::uint64_t{b[2]} >> 1 << 15 | std::uint64_t{b[3]} << 7 | b[4] >> 1;
  }
  // More than a second either way, the short way round 2^33.
  static bool far_apart(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t wrap = std::uint64_t{1} << 33;
    const std::uint64_t d = (a - b) & (wrap - 1);
    return d > 90000 && d < wrap - 90000;
  }
  // A counter jump on `pid` that starts a joined recording, not a loss.
  bool joined(int pid, const Pid& p, int cc, bool unit_start, std::size_t left) const {
    if (!unit_start) return false;
    if (pid < 0x20) return cc == 0;
    if (p.role == Role::pmt) return cc == 0 && p.restarts_at_packet != restarts_;
    if (p.role != Role::pes || !p.has_pts || p.restarts_at_stamp == restarts_) return false;
    const std::int64_t pts = pts_ahead(left);
    return pts >= 0 && far_apart(p.last_pts, static_cast<std::uint64_t>(pts));
  }
  struct Program {
    int number;
    int pmt_pid;
    std::vector<std::uint8_t> last;  // the PMT section last read
  };

  void say(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    result_.err += text;
  }

  std::uint8_t byte() {
    if (pos_ >= in_.size()) throw Cut{};
    return in_[pos_++];
  }
  void skip(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) byte();
  }

  bool find_layout() {
    const auto& b = in_;
    if (b.size() >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] >= 0xB9) return false;
    for (std::size_t at = 0; at < b.size() && at < 65536; ++at) {
      if (b[at] != 0x47) continue;
      for (const std::size_t size : {188, 192, 204}) {
        int lined_up = 1;
        while (lined_up < 5 && at + lined_up * size < b.size() && b[at + lined_up * size] == 0x47) {
          ++lined_up;
        }
        if (lined_up == 5) {
          result_.transport = true;
          result_.first_sync = at;
          result_.packet_size = size;
          return true;
        }
      }
    }
    // A whole input shorter than five packets' sync bytes need: a sync byte at the start of
    // every packet, two at least, from byte 0 (188, 204) or 4 (192, after the time code).
    for (const auto& [first, size] : {std::pair<std::size_t, std::size_t>{0, 188}, {4, 192}, {0, 204}}) {
      if (b.size() >= first + 4 * size + 1) continue;
      std::size_t syncs = 0;
      bool all = true;
      for (std::size_t at = first; at < b.size(); at += size) {
        all = all && b[at] == 0x47;
        ++syncs;
      }
      if (all && syncs >= 2) {
        result_.transport = true;
        result_.short_input = true;
        result_.first_sync = first;
        result_.packet_size = size;
        return true;
      }
    }
    return false;
  }

  void resync() {
    const std::size_t lost = pos_;
    const std::size_t before = result_.packet_size;
    auto sync_at = [&](std::size_t at) { return at < in_.size() && in_[at] == 0x47; };
    while (pos_ < in_.size()) {
      const std::size_t size = result_.packet_size;
      if (in_[pos_] == 0x47) {
        if (in_.size() - pos_ <= size || in_[pos_ + size] == 0x47) break;
        bool found = false;
        for (const std::size_t other : {188, 192, 204}) {
          // Four more sync bytes, all within what one look ahead sees.
          if (other == size || in_.size() - pos_ <= 4 * other ||
              std::min<std::size_t>(in_.size() - pos_, 4 * 204 + 1) <= 4 * other) {
            continue;
          }
          found = true;
          for (std::size_t k = 1; k <= 4; ++k) found = found && sync_at(pos_ + k * other);
          if (found) {
            result_.packet_size = other;
            break;
          }
        }
        if (found) break;
      }
      ++pos_;
    }
    if (result_.packet_size != before) {
      say("Sync lost at byte %zu, found again at byte %zu in %zu-byte packets\n", lost, pos_,
          result_.packet_size);
    } else {
      say("Sync lost at byte %zu, found again at byte %zu\n", lost, pos_);
    }
  }

  void packet() {
    byte();  // sync
    const std::uint8_t b1 = byte(), b2 = byte(), b3 = byte();
    const bool error = (b1 & 0x80) != 0;
    const bool unit_start = (b1 & 0x40) != 0;
    const int pid = (b1 & 0x1F) << 8 | b2;
    const int scrambling = b3 >> 6;
    const int control = (b3 >> 4) & 3;
    const int cc = b3 & 0xF;
    std::size_t left = 184;
    if (error) {
      // Taken as received when its counter is the next one.
      Pid& p = pids_[pid];
      if (p.last_cc >= 0 && cc == ((p.last_cc + 1) & 0xF)) p.last_cc = cc;
      skip(left);
      return;
    }
    bool discontinuity = false;
    if (control & 2) {
      const std::size_t length = byte();
      --left;
      if (length > left) {
        skip(left);
        left = 0;
      } else {
        if (length > 0) {
          discontinuity = (byte() & 0x80) != 0;
          skip(length - 1);
        }
        left -= length;
      }
    }
    if (pid == 0x1FFF) {
      skip(left);
      return;
    }
    Pid& p = pids_[pid];
    if (control & 1) {
      if (p.last_cc >= 0 && !discontinuity) {
        const bool join = cc != ((p.last_cc + 1) & 0xF) && joined(pid, p, cc, unit_start, left);
        if (cc == p.last_cc && !join) {
          skip(left);  // a duplicate
          return;
        }
        if (cc != ((p.last_cc + 1) & 0xF)) {
          const int lost = (cc - (p.last_cc + 1)) & 0xF;
          if (join) {
            if (pid < 0x20) ++restarts_;
          } else {
            say("PID %04x: %d packet%s lost before byte %zu\n", pid, lost, lost == 1 ? "" : "s",
                start_);
          }
          p.in_section = false;
          p.section.clear();
          if (!p.header.empty()) {
            damage(pid, "a PES header cut short", p.header_at);
            p.header.clear();
          }
        }
      }
      p.last_cc = cc;
      p.restarts_at_packet = restarts_;
    }
    if (!(control & 1) || left == 0) {
      skip(left);
      return;
    }
    if (scrambling != 0) {
      ++p.scrambled;
      if (p.role == Role::pes) p.scrambled_as_pes = true;
      if (!p.scramble_warned) say("PID %04x is scrambled: its payload is not written\n", pid);
      p.scramble_warned = true;
      p.in_pes = false;
      skip(left);
      return;
    }
    if (pid == 0 || p.role == Role::pmt) {
      std::vector<std::uint8_t> payload;
      for (std::size_t i = 0; i < left; ++i) payload.push_back(byte());
      feed_sections(pid, payload, unit_start);
    } else if (p.role == Role::pes) {
      pes(pid, p, left, unit_start);
    } else {
      skip(left);
    }
  }

  // Sections: with a unit start the pointer_field, the bytes before it only finishing the
  // section in progress, then sections one after another up to a 0xff table_id; without one,
  // the section in progress continued and the rest stuffing.
  void feed_sections(int pid, const std::vector<std::uint8_t>& payload, bool unit_start) {
    Pid& p = pids_[pid];
    std::size_t at = 0;
    if (!unit_start) {
      if (p.in_section) continue_section(pid, payload, at, payload.size());
      return;
    }
    const std::size_t pointer = payload[0];
    at = 1;
    if (1 + pointer > payload.size()) {
      p.in_section = false;
      p.section.clear();
      return;
    }
    if (p.in_section) continue_section(pid, payload, at, 1 + pointer);
    p.in_section = false;
    p.section.clear();
    at = 1 + pointer;
    while (at < payload.size() && payload[at] != 0xFF) {
      p.in_section = true;
      if (!continue_section(pid, payload, at, payload.size())) return;
    }
  }

  // Appends bytes [at, end) to the section of `pid` until it is complete; false when its
  // length is too long, and the rest of the packet is dropped with it.
  bool continue_section(int pid, const std::vector<std::uint8_t>& payload, std::size_t& at,
                        std::size_t end) {
    std::vector<std::uint8_t>& s = pids_[pid].section;
    while (at < end) {
      s.push_back(payload[at++]);
      if (s.size() == 3) {
        const std::size_t length = (s[1] & 0xF) << 8 | s[2];
        if (length > (s[0] < 0x40 ? 1021u : 4093u)) {
          say("PID %04x: a section at byte %zu says section_length %zu, more than its table "
              "allows, dropped\n",
              pid, start_, length);
          pids_[pid].in_section = false;
          s.clear();
          return false;
        }
      }
      if (s.size() >= 3 && s.size() == 3 + static_cast<std::size_t>((s[1] & 0xF) << 8 | s[2])) {
        const std::vector<std::uint8_t> whole = s;
        pids_[pid].in_section = false;
        s.clear();
        table(pid, whole);
        return true;
      }
    }
    return true;
  }

  static std::uint32_t crc(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t r = 0xFFFFFFFF;
    for (const std::uint8_t b : bytes) {
      for (int i = 7; i >= 0; --i) {
        const std::uint32_t feedback = ((r >> 31) ^ (b >> i)) & 1;
        r = (r << 1) ^ (feedback ? 0x04C11DB7 : 0);
      }
    }
    return r;
  }

  static bool video_type(int t) {
    for (const int v : {0x01, 0x02, 0x10, 0x1B, 0x20, 0x21, 0x24, 0x33, 0x42, 0xD1, 0xD2, 0xD4, 0xEA})
      if (t == v) return true;
    return false;
  }
  static bool audio_type(int t) {
    // 0x82, 0x85 and 0x86 are DTS only in a Blu-ray program, which these streams are not.
    for (const int a : {0x03, 0x04, 0x0F, 0x11, 0x1C, 0x81, 0x87, 0x8A})
      if (t == a) return true;
    return false;
  }

  void table(int pid, const std::vector<std::uint8_t>& s) {
    const bool is_pat = pid == 0;
    const std::size_t fixed = is_pat ? 12 : 16;  // header, fixed fields, CRC
    const char* name = is_pat ? "PAT" : "PMT";
    auto impossible = [&](const char* what) {
      say("PID %04x: a %s section at byte %zu is impossible (%s), dropped\n", pid, name, start_,
          what);
    };
    if (s.size() < fixed) {
      if (s[0] == (is_pat ? 0x00 : 0x02)) impossible("its section_length is too short");
      return;
    }
    if (s[0] != (is_pat ? 0x00 : 0x02)) return;
    if (!(s[1] & 0x80)) return;
    if (crc(s) != 0) {
      say("PID %04x: a %s section fails its CRC at byte %zu, dropped\n", pid, is_pat ? "PAT" : "PMT",
          start_);
      return;
    }
    auto u16 = [&](std::size_t at) { return s[at] << 8 | s[at + 1]; };
    const int id = u16(3);
    const int version = (s[5] >> 1) & 0x1F;
    const bool current = (s[5] & 1) != 0;
    const std::size_t body_end = s.size() - 4;
    const char* past = "a length inside it runs past its end";
    if (is_pat) {
      if ((body_end - 8) % 4 != 0) {
        impossible(past);
        return;
      }
      if (!current) return;
      // One version's sections by number; a new version starts again, a changed section is
      // read again.
      if (version != pat_version_) {
        pat_version_ = version;
        pat_sections_.clear();
      }
      std::vector<std::uint8_t>& last = pat_sections_[s[6]];
      if (last == s) return;
      last = s;
      for (std::size_t at = 8; at < body_end; at += 4) {
        const int number = u16(at), pmt_pid = u16(at + 2) & 0x1FFF;
        if (number == 0) continue;
        Program* known = nullptr;
        for (Program& p : programs_) {
          if (p.number == number) known = &p;
        }
        if (known != nullptr && known->pmt_pid == pmt_pid) continue;
        if (known != nullptr) {
          known->pmt_pid = pmt_pid;
          known->last.clear();
        } else {
          programs_.push_back({number, pmt_pid, {}});
        }
        // A PID that carried a stream carries the map now.
        Pid& q = pids_[pmt_pid];
        if (q.role != Role::pmt && pmt_pid != 0) {
          q.role = Role::pmt;
          q.program = number;
          q.in_pes = false;
          q.header.clear();
          q.record = false;
        }
      }
      return;
    }
    // The PMT: PCR_PID, program_info_length, the program descriptors, the stream entries,
    // which must fill the body exactly.
    const std::size_t info = u16(10) & 0xFFF;
    if (info > body_end - 12) {
      impossible(past);
      return;
    }
    struct Entry {
      int type, pid;
      std::string language;
    };
    std::vector<Entry> entries;
    for (std::size_t at = 12 + info; at < body_end;) {
      if (body_end - at < 5) {
        impossible(past);
        return;
      }
      const std::size_t es_info = u16(at + 3) & 0xFFF;
      if (es_info > body_end - at - 5) {
        impossible(past);
        return;
      }
      Entry e{s[at], u16(at + 1) & 0x1FFF, ""};
      bool have_language = false;
      for (std::size_t d = at + 5, loop_end = at + 5 + es_info; loop_end - d >= 2;) {
        const std::size_t length = s[d + 1];
        if (length > loop_end - d - 2) break;
        if (s[d] == 0x0A && length >= 3 && !have_language) {
          e.language.assign(s.begin() + static_cast<std::ptrdiff_t>(d + 2),
                            s.begin() + static_cast<std::ptrdiff_t>(d + 5));
          have_language = true;
        }
        d += 2 + length;
      }
      entries.push_back(e);
      at += 5 + es_info;
    }
    if (!current) return;
    Program* program = nullptr;
    for (Program& p : programs_) {
      if (p.number == id && p.pmt_pid == pid) program = &p;
    }
    if (program == nullptr || program->last == s) return;
    program->last = s;
    const bool first_program = program == &programs_.front();
    for (const Entry& e : entries) {
      // 0x0001-0x001f carry no stream; neither do the table PIDs.
      if (e.pid < 0x20 || e.pid == 0x1FFF || pids_[e.pid].role == Role::pmt) continue;
      Pid& p = pids_[e.pid];
      // Private sections, DSM-CC and SCTE-35 (0x86 outside a Blu-ray program) carry no PES.
      const bool sections = e.type == 0x05 || (e.type >= 0x0B && e.type <= 0x0D) || e.type == 0x86;
      p.role = sections ? Role::sections : Role::pes;
      p.stream_type = e.type;
      p.language = e.language;
      if (first_program) {
        if (video_ == -1 && video_type(e.type)) video_ = e.pid;
        if (audio_ == -1 && audio_type(e.type)) audio_ = e.pid;
      }
    }
  }

  static bool has_pes_header(int id) {
    return !(id == 0xBC || id == 0xBE || id == 0xBF || id == 0xF0 || id == 0xF1 || id == 0xF2 ||
             id == 0xF8 || id == 0xFF);
  }

  void damage(int pid, const char* what, std::size_t at) {
    say("PID %04x: %s at byte %zu, passed over\n", pid, what, at);
  }

  // The bytes a PES packet's start takes (up to the end of its PES header), from the first
  // bytes of it; 0 while they do not tell.
  static std::size_t start_size(const std::vector<std::uint8_t>& h) {
    if (h.size() < 4) return 0;
    if (!has_pes_header(h[3])) return 6;
    if (h.size() < 9) return 0;
    const std::size_t stamps = (h[7] >> 6) == 3 ? 10 : (h[7] >> 6) == 2 ? 5 : 0;
    return 9 + std::max<std::size_t>(h[8], stamps);
  }

  void pes(int pid, Pid& p, std::size_t left, bool unit_start) {
    std::vector<std::uint8_t> header;
    std::size_t at = start_;
    if (unit_start) {
      p.in_pes = false;
      if (!p.header.empty()) damage(pid, "a PES header cut short", p.header_at);
      p.header.clear();
      std::vector<std::uint8_t> seen;
      for (std::size_t i = 0; i < std::min<std::size_t>(left, 9) && pos_ + i < in_.size(); ++i) {
        seen.push_back(in_[pos_ + i]);
      }
      const std::uint8_t prefix[3] = {0, 0, 1};
      bool ok = true;
      for (std::size_t i = 0; i < 3 && i < seen.size(); ++i) ok = ok && seen[i] == prefix[i];
      if (!ok) {
        damage(pid, "a PES packet without its start code", start_);
        skip(left);
        return;
      }
      const std::size_t size = start_size(seen);
      if (size == 0 || size > left) {
        // The header goes on in the PID's next packet.
        p.header_at = start_;
        for (std::size_t i = 0; i < left; ++i) p.header.push_back(byte());
        return;
      }
      for (std::size_t i = 0; i < size; ++i) header.push_back(byte());
      left -= size;
    } else if (!p.header.empty()) {
      while (left > 0) {
        const std::size_t known = start_size(p.header);
        const std::size_t target = known != 0 ? known : p.header.size() < 4 ? 4 : 9;
        if (p.header.size() >= target) break;
        p.header.push_back(byte());
        --left;
      }
      const std::size_t known = start_size(p.header);
      if (known == 0 || p.header.size() < known) return;
      header.swap(p.header);
      p.header.clear();
      at = p.header_at;
    }
    if (!header.empty()) {
      const int stream_id = header[3];
      const int length = header[4] << 8 | header[5];
      std::int64_t count = length == 0 ? kUnbounded : length;
      if (has_pes_header(stream_id)) {
        if ((header[6] >> 6) != 2) {
          damage(pid, "a PES header that is none", at);
          skip(left);
          return;
        }
        if (length != 0) count = length - 3 - static_cast<std::int64_t>(header[8]);
        if ((header[7] & 0x80) && header.size() >= 14) {
          p.has_pts = true;
          p.last_pts = pts_of(&header[9]);
          p.restarts_at_stamp = restarts_;
        }
      }
      if (!p.record) {
        p.record = true;
        result_.bytes[pid];
        result_.language[pid] = file_language(p.language);
        if (pid == video_) {
          result_.video_pid = pid;
        } else if (pid == audio_) {
          result_.audio_pid = pid;
        }
      }
      p.in_pes = count == kUnbounded || count > 0;
      p.pes_left = count;
      p.pes_payload = count;
      p.bounded = length != 0;
    }
    if (!p.in_pes) {
      skip(left);
      return;
    }
    std::string& out = result_.bytes[pid];
    while (left > 0 && p.pes_left != 0) {
      out.push_back(static_cast<char>(byte()));
      --left;
      if (p.pes_left != kUnbounded) --p.pes_left;
    }
    if (p.pes_left == 0) p.in_pes = false;
    skip(left);
  }

  static std::string file_language(const std::string& raw) {
    if (raw.size() != 3) return "";
    std::string out;
    for (const char c : raw) {
      const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (!letter) return "";
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return out;
  }

  const std::vector<std::uint8_t>& in_;
  std::size_t pos_ = 0;
  std::size_t start_ = 0;  // the sync byte of the packet being read
  Result result_;
  std::map<int, Pid> pids_;
  std::vector<Program> programs_;
  int pat_version_ = -1;
  std::map<int, std::vector<std::uint8_t>> pat_sections_;
  bool at_end_ = true;  // the input ended at a packet boundary
  int video_ = -1, audio_ = -1;
};

inline Result split(const std::vector<std::uint8_t>& bytes) { return Reader(bytes).run(); }

}  // namespace literal_ts
