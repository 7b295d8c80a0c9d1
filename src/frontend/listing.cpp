/*
 * Reports what was found in a transport, system or program stream, as text for reading or as one
 * JSON object. A non-null l.ts selects the transport stream branch, which also needs l.programs;
 * otherwise the container's numbers come from l.ps. Both printers walk the router's streams in
 * order, measure each start from a reference stream, and share the helpers for facts, durations
 * and bit rates. Times are 90 kHz ticks until a helper formats them. The text is written as it is
 * made, the JSON in one piece at the end.
 */
#include "frontend/listing.h"

#include <cinttypes>
#include <algorithm>
#include <cmath>
#include <optional>

#include "common/fatal_error.h"
#include "common/stream_ids.h"
#include "es/es.h"
#include "pes/clock_field.h"

namespace {

// The version of the JSON listing's layout that doc/listing.schema.json describes.
constexpr int kListingSchema = 1;

// Both flags can be set, for an input with pack headers of both sorts; neither set means that no
// system or program stream was recognised.
struct Kinds {
  bool mpeg1 = false;
  bool mpeg2 = false;
};

// Pack headers decide when there are some, and packet counts are looked at just when there are
// none. An input with MPEG-2 packs and a few MPEG-1 packets is therefore called MPEG-2 alone.
Kinds kinds_of(const ProgramStreamStats& d) {
  Kinds k{d.mpeg1_packs > 0, d.mpeg2_packs > 0};
  if (!k.mpeg1 && !k.mpeg2) {
    // No pack header at all: the packets tell.
    k.mpeg1 = d.mpeg1_packets > 0;
    k.mpeg2 = d.pes_packets > 0;
  }
  return k;
}

// The stream whose first time stamp the start of `of` is measured from: the first video
// stream with a time stamp, else the first stream with one; in a transport stream, of the
// program `of` belongs to (a program's streams share its clock, other programs need not).
const route::StreamRecord* reference_stream(const route::Router& router,
                                            const route::StreamRecord& of) {
  // Holds the first stream that qualifies while the search for a video stream goes on, so a video
  // stream wins even when it comes later in the list. A stream with a time stamp of its own
  // qualifies itself, so for such a stream the result is not null.
  const route::StreamRecord* any = nullptr;
  for (const auto& s : router.streams()) {
    if (!s->first_pts || s->program != of.program) continue;
    if (s->info.kind == es::Kind::video) return s.get();
    if (any == nullptr) any = s.get();
  }
  return any;
}

// Milliseconds from the reference's first time stamp to `s`'s, the shorter way round the
// 2^33 wrap.
std::optional<std::int64_t> start_ms(const route::StreamRecord& s,
                                     const route::StreamRecord* reference) {
  if (!s.first_pts || reference == nullptr) return std::nullopt;
  const std::int64_t delta = clock_distance(*reference->first_pts, *s.first_pts);
  // 90 ticks make a millisecond: 2700 ticks give 30. The result is negative when the stream starts
  // before its reference, and halves round away from zero.
  return static_cast<std::int64_t>(std::llround(static_cast<double>(delta) / 90.0));
}

// Starts from the damaged packets that the router could tie to no stream, since no stream's own
// count holds them. The same number opens the sum in damaged_packets, so the two totals agree on
// what they cover.
std::uint64_t total_packets(const Listing& l) {
  std::uint64_t n = l.router.unattributed_damaged();
  for (const auto& s : l.router.streams()) n += s->packets;
  return n;
}

std::uint64_t damaged_packets(const Listing& l) {
  std::uint64_t n = l.router.unattributed_damaged();
  for (const auto& s : l.router.streams()) n += s->damaged;
  return n;
}

// Empty when either half of the fraction is 0, which callers take as "unknown". A denominator of 1
// is dropped: 25/1 gives "25", while 30000/1001 stays "30000/1001".
std::string frame_rate(const es::Facts& f) {
  if (f.frame_rate_num == 0 || f.frame_rate_den == 0) return {};
  if (f.frame_rate_den == 1) return std::to_string(f.frame_rate_num);
  return std::to_string(f.frame_rate_num) + "/" + std::to_string(f.frame_rate_den);
}

// The sign is written apart from the number because the whole seconds may be 0, which would lose
// it: -45000 ticks give "-0.500". Ticks short of a millisecond are cut off, so a caller that wants
// rounding must do it beforehand, as subtitles_text does.
std::string seconds(std::int64_t ticks) {
  const std::int64_t magnitude = ticks < 0 ? -ticks : ticks;
  return format_message("%s%" PRId64 ".%03" PRId64, ticks < 0 ? "-" : "", magnitude / 90000,
                        magnitude % 90000 / 90);
}

// Empty unless both numbers are above 0, so callers test the text for emptiness in place of
// checking the numbers again.
std::string ratio(int num, int den, const char* separator) {
  if (num <= 0 || den <= 0) return {};
  return std::to_string(num) + separator + std::to_string(den);
}

// Seconds with three decimals (what the text shows of a duration).
std::string duration_text(double ticks) {
  return format_message("%.3f s", ticks / 90000.0);
}

// The exported stream_duration speaks in seconds, while the formatters here divide by 90000, so
// the value is turned back into ticks. Streams for which it tells no duration stay without one.
std::optional<double> duration_of(const route::StreamRecord& s) {
  const std::optional<double> seconds = stream_duration(s);
  if (!seconds) return std::nullopt;
  return *seconds * 90000.0;
}

std::optional<std::int64_t> measured_bit_rate(const route::StreamRecord& s) {
  return stream_bit_rate(s);
}

// "High@40, 1920x1080 [SAR 1:1 DAR 16:9], 25 fps, progressive, 8 bits" and the like.
std::string facts_text(const es::Facts& f) {
  std::string text;
  // Skips empty parts, so a fact that may be missing can be passed in without a test and leaves no
  // stray comma.
  auto add = [&](const std::string& part) {
    if (part.empty()) return;
    if (!text.empty()) text += ", ";
    text += part;
  };
  // The level is shown just beside a profile: "High@40" with both, "High" without a level, and
  // nothing when the profile is unknown.
  if (!f.profile.empty()) add(f.level ? f.profile + "@" + std::to_string(*f.level) : f.profile);
  if (f.width > 0) {
    std::string size = std::to_string(f.width) + "x" + std::to_string(f.height);
    const std::string sar = ratio(f.sar_num, f.sar_den, ":");
    const std::string dar = ratio(f.dar_num, f.dar_den, ":");
    // Either ratio may be missing, and the brackets appear if at least one is there: "720x576 [DAR
    // 16:9]" when the sample ratio is unknown.
    if (!sar.empty() || !dar.empty()) {
      size += " [";
      if (!sar.empty()) size += "SAR " + sar;
      if (!dar.empty()) size += (sar.empty() ? "DAR " : " DAR ") + dar;
      size += "]";
    }
    add(size);
  }
  if (!frame_rate(f).empty()) add(frame_rate(f) + " fps");
  add(f.field_order);
  if (f.sample_rate > 0) add(std::to_string(f.sample_rate) + " Hz");
  if (f.channels > 0) {
    std::string channels =
        std::to_string(f.channels) + (f.channels == 1 ? " channel" : " channels");
    // With a known layout the count moves into brackets, as in "stereo (2 channels)".
    if (!f.channel_layout.empty()) channels = f.channel_layout + " (" + channels + ")";
    add(channels);
  }
  // The raw sample depth is preferred, and the other depth serves when it is not given. The JSON
  // listing has a key for each.
  const int bits = f.bits_per_raw_sample > 0 ? f.bits_per_raw_sample : f.bits_per_sample;
  if (bits > 0) add(std::to_string(bits) + " bits");
  return text;
}

// The facts of the stream's first header; for a video stream whose headers tell no frame
// rate, the one its time stamps show (as ffprobe gives it then), when they step by a whole
// number of ticks that makes a whole number of frames a second, or 30000/1001.
es::Facts listed_facts(const route::StreamRecord& s) {
  // A copy, so the rate worked out below appears in the listing but does not change the stream's
  // record.
  es::Facts f = s.info.facts;
  if (s.info.kind != es::Kind::video || f.frame_rate_num != 0 || s.timing == nullptr) return f;
  const double step = s.timing->step_frame;
  const auto ticks = static_cast<int>(step);
  // Refuses a step of 0 or less, which would otherwise reach the division below, and a step with a
  // fraction: 3753.75 is cut to 3753, differs from the original and leaves the rate unknown.
  if (step <= 0 || ticks != step) return f;
  // A step of 3600 ticks divides 90000 evenly and gives 25/1. A step of 3003 does not, and is the
  // one exception taken, as 30000/1001. Other steps leave the facts as they were.
  if (90000 % ticks == 0) {
    f.frame_rate_num = 90000 / ticks;
    f.frame_rate_den = 1;
  } else if (ticks == 3003) {
    f.frame_rate_num = 30000;
    f.frame_rate_den = 1001;
  }
  return f;
}

// The facts, then the stream's duration and bit rates.
std::string facts_text(const route::StreamRecord& s) {
  std::string text = facts_text(listed_facts(s));
  auto add = [&](const std::string& part) {
    if (!text.empty()) text += ", ";
    text += part;
  };
  if (const std::optional<double> d = duration_of(s)) add(duration_text(*d));
  const std::optional<std::int64_t> rate = measured_bit_rate(s);
  // This is the rate the stream's header states, kept apart from the measured one: the text calls
  // it "max" and the JSON has it as max_bit_rate beside bit_rate. Division by 1000 cuts off, so
  // 1999999 bits a second show as 1999 kb/s.
  const std::int64_t max = s.info.facts.bit_rate;
  if (rate && max > 0) {
    add(format_message("%" PRId64 " kb/s (max %" PRId64 " kb/s)", *rate / 1000, max / 1000));
  } else if (rate) {
    add(format_message("%" PRId64 " kb/s", *rate / 1000));
  } else if (max > 0) {
    add(format_message("max %" PRId64 " kb/s", max / 1000));
  }
  return text;
}

// Jumps shown in the text listing under their stream or clock; the rest are counted.
constexpr std::size_t kJumpsShown = 5;

// The label in `what` names the clock the values belong to. With 7 jumps, five lines are printed
// and then "... and 2 more jumps".
void print_jumps(Console& out, const std::vector<route::Jump>& jumps, const char* what) {
  for (std::size_t i = 0; i < jumps.size() && i < kJumpsShown; ++i) {
    const route::Jump& j = jumps[i];
    out.printf("    jump at byte %" PRIu64 ": %s %s -> %s, %s\n", j.offset, what,
               seconds(static_cast<std::int64_t>(j.before)).c_str(),
               seconds(static_cast<std::int64_t>(j.after)).c_str(),
               route::jump_cause_name(j.cause));
  }
  // The sizes are unsigned, so the subtraction below makes sense only once this test has shown
  // that there are more jumps than are printed.
  if (jumps.size() > kJumpsShown) {
    out.printf("    ... and %zu more jump%s\n", jumps.size() - kJumpsShown,
               jumps.size() - kJumpsShown == 1 ? "" : "s");
  }
}

// Gives the whole list, without the limit the text has, and the values as raw ticks. The keys say
// "pts" for the clock references of a PCR or SCR as well, since the same function writes those.
std::string jumps_json(const std::vector<route::Jump>& jumps) {
  std::string j = "[";
  for (std::size_t i = 0; i < jumps.size(); ++i) {
    j += format_message("%s{\"offset\": %" PRIu64 ", \"pts_before\": %" PRIu64
                        ", \"pts_after\": %" PRIu64 ", \"cause\": \"%s\"}",
                        i == 0 ? "" : ", ", jumps[i].offset, jumps[i].before, jumps[i].after,
                        route::jump_cause_name(jumps[i].cause));
  }
  return j + "]";
}

// A duration in seconds for the JSON listing, microseconds kept.
std::string seconds_json(double ticks) { return format_message("%.6f", ticks / 90000.0); }

// The facts under ffprobe's keys (and the older keys this listing has carried).
std::string facts_json(const es::Facts& f) {
  // Each member begins with its comma, so the result must be put after at least one other member
  // of the object. Unknown facts are left out instead of written as null, and with none known the
  // result is empty.
  std::string j;
  if (!f.profile.empty()) j += ", \"profile\": " + json_string(f.profile);
  if (f.level) j += ", \"level\": " + std::to_string(*f.level);
  if (f.width > 0) j += ", \"width\": " + std::to_string(f.width) + ", \"height\": " + std::to_string(f.height);
  if (!ratio(f.sar_num, f.sar_den, ":").empty()) {
    j += ", \"sample_aspect_ratio\": \"" + ratio(f.sar_num, f.sar_den, ":") + "\"";
  }
  if (!ratio(f.dar_num, f.dar_den, ":").empty()) {
    j += ", \"display_aspect_ratio\": \"" + ratio(f.dar_num, f.dar_den, ":") + "\"";
  }
  if (!f.aspect_ratio.empty()) j += ", \"aspect_ratio\": " + json_string(f.aspect_ratio);
  if (!frame_rate(f).empty()) {
    // Two forms of one rate: r_frame_rate is always a fraction, such as "25/1", and frame_rate
    // drops a denominator of 1 to give "25".
    j += ", \"r_frame_rate\": \"" + ratio(f.frame_rate_num, f.frame_rate_den, "/") + "\"";
    j += ", \"frame_rate\": \"" + frame_rate(f) + "\"";
  }
  if (!f.field_order.empty()) j += ", \"field_order\": " + json_string(f.field_order);
  if (f.sample_rate > 0) j += ", \"sample_rate\": " + std::to_string(f.sample_rate);
  if (f.channels > 0) j += ", \"channels\": " + std::to_string(f.channels);
  if (!f.channel_layout.empty()) j += ", \"channel_layout\": " + json_string(f.channel_layout);
  if (f.bits_per_raw_sample > 0) j += ", \"bits_per_raw_sample\": " + std::to_string(f.bits_per_raw_sample);
  if (f.bits_per_sample > 0) j += ", \"bits_per_sample\": " + std::to_string(f.bits_per_sample);
  if (f.bit_rate > 0) j += ", \"max_bit_rate\": " + std::to_string(f.bit_rate);
  return j;
}

// The input's duration in ticks: the sum of its recordings. The streams (of the first
// program) that have time lines with as many stretches as each other: each recording from
// the earliest start to the latest end among them; else the longest stream.
std::optional<double> input_duration(const Listing& l) {
  std::vector<const route::TimeLine*> lines;
  // Without a program list the number is 0, so the streams counted are those whose record has
  // program 0.
  const int program = l.programs != nullptr && !l.programs->empty() ? l.programs->front().number : 0;
  for (const auto& s : l.router.streams()) {
    if (s->timing == nullptr || s->timing->line.empty() || s->program != program) continue;
    // Subtitles may pause across a whole recording: they tell nothing of its length.
    if (s->info.kind == es::Kind::subtitle) continue;
    lines.push_back(&s->timing->line);
  }
  // No stream of a known duration: none.
  if (std::none_of(lines.begin(), lines.end(),
                   [](const route::TimeLine* line) { return line->duration() > 0; })) {
    return std::nullopt;
  }
  // Stretch i of one stream is taken for the same recording as stretch i of another, which can
  // hold only if the streams have equally many stretches.
  bool aligned = true;
  for (const route::TimeLine* line : lines) {
    aligned = aligned && line->stretches().size() == lines.front()->stretches().size();
  }
  if (!aligned) {
    // With unequal counts the stretches cannot be paired, so the longest single stream stands for
    // the input.
    double longest = 0;
    for (const route::TimeLine* line : lines) longest = std::max(longest, line->duration());
    return longest;
  }
  double total = 0;
  for (std::size_t i = 0; i < lines.front()->stretches().size(); ++i) {
    const route::Stretch& first = lines.front()->stretches()[i];
    double start = static_cast<double>(first.start);
    double end = first.end;
    for (const route::TimeLine* line : lines) {
      const route::Stretch& s = line->stretches()[i];
      // Another stream's values may lie a wrap away from the first's.
      const double shift = static_cast<double>(kClockWrap) *
          std::round(static_cast<double>(first.start - s.start) / static_cast<double>(kClockWrap));
      start = std::min(start, static_cast<double>(s.start) + shift);
      end = std::max(end, s.end + shift);
    }
    // Each recording adds its own length, so clocks that start again do no harm: one from 0 to
    // 900000 and one from 90000 to 990000 make 1800000 ticks, 20 seconds.
    total += end - start;
  }
  return total;
}

std::string end_codes_text(const ProgramStreamStats& d) {
  if (d.end_codes.empty()) return "no end code";
  std::string text = d.end_codes.size() == 1 ? "end code at" : "end codes at";
  for (std::size_t i = 0; i < d.end_codes.size(); ++i) {
    text += (i == 0 ? " " : ", ") + std::to_string(d.end_codes[i]);
  }
  return text;
}

// The header line of a system or program stream.
void print_ps_header(Console& out, const Listing& l);

// A subtitle stream's units (DVD subpicture units, PGS display sets): how many, the first's
// and the last's time beside the reference stream, and how many were left out.
std::int64_t place_of(const Listing& l, const route::StreamRecord& s, std::uint64_t offset,
                      std::uint64_t pts) {
  // A Listing may bring its own function for placing a time stamp, and that one then takes
  // precedence. Both subtitle reports come through here, so the text and the JSON place a unit
  // alike.
  return l.place ? l.place(s, offset, pts) : place_beside_reference(l.router, s, offset, pts);
}

std::string subtitles_text(const Listing& l, const route::StreamRecord& s) {
  // The caller must have checked that the stream has timing and subtitles; neither pointer is
  // tested here or in subtitles_json.
  const route::SubtitleUnits& u = *s.timing->subtitles;
  const bool dvd = u.spu != nullptr;
  std::string text = format_message("    %" PRIu64 " %s%s", u.whole,
                                    dvd ? "subpicture unit" : "display set", u.whole == 1 ? "" : "s");
  // To the nearest millisecond, as the VobSub index has them.
  const auto at = [&](const route::SubtitleUnits::At& a) {
    const std::int64_t ticks = place_of(l, s, a.offset, a.pts);
    // Integer division cuts toward zero, so the half that is added takes the sign of the value:
    // 135 ticks give 2 ms and -135 give -2. Multiplying by 90 again leaves whole milliseconds,
    // which seconds() shows without a further loss.
    const std::int64_t ms = (ticks < 0 ? ticks - 45 : ticks + 45) / 90;
    return seconds(ms * 90);
  };
  // The test of the first unit covers the last as well: the two are expected to be set together.
  if (u.first) text += ", first at " + at(*u.first) + " s, last at " + at(*u.last) + " s";
  if (u.broken > 0) {
    text += format_message(", %" PRIu64 " %s", u.broken,
                           dvd ? "damaged or cut short left out" : "segments not whole left out");
  }
  return text;
}

std::string subtitles_json(const Listing& l, const route::StreamRecord& s) {
  const route::SubtitleUnits& u = *s.timing->subtitles;
  // Six decimals of the unrounded place, where the text rounds to milliseconds; a missing unit
  // becomes null.
  const auto at = [&](const std::optional<route::SubtitleUnits::At>& a) {
    return a ? seconds_json(static_cast<double>(place_of(l, s, a->offset, a->pts)))
             : std::string("null");
  };
  return format_message("{\"units\": %" PRIu64 ", \"left_out\": %" PRIu64 ", \"first\": ", u.whole,
                        u.broken) +
         at(u.first) + ", \"last\": " + at(u.last) + "}";
}

// The header and the program lines of a transport stream.
void print_ts_header(Console& out, const Listing& l) {
  // Both l.ts and l.programs are used without a test here, so a Listing with transport statistics
  // must bring its program list too, even if it is empty.
  const ts::TransportStats& t = *l.ts;
  const std::optional<double> duration = input_duration(l);
  out.printf("%s: MPEG-2 transport stream, %zu-byte packets, %" PRIu64 " bytes, %" PRIu64
             " transport packets, %zu program%s, %" PRIu64 " PES packets%s\n",
             text_name(l.input_name).c_str(), t.layout.packet_size, l.size, t.packets, (*l.programs).size(),
             (*l.programs).size() == 1 ? "" : "s", total_packets(l),
             duration ? (", " + duration_text(*duration)).c_str() : "");
  for (const ts::Program& p : (*l.programs)) {
    // A negative PCR PID marks a program whose PMT was not read; the JSON writes null for it.
    if (p.pcr_pid >= 0) {
      out.printf("  program %d: PMT PID %04x, PCR PID %04x\n", p.number, p.pmt_pid, p.pcr_pid);
    } else {
      out.printf("  program %d: PMT PID %04x, no PMT read\n", p.number, p.pmt_pid);
    }
  }
}

// What the PMT says of a transport stream's stream, and what went wrong on its PID.
std::string ts_text(const route::StreamRecord& s) {
  std::string text = format_message("  program %d, stream_type %02x", s.program, s.stream_type);
  if (!s.language.empty()) text += ", language " + json_string(s.language);
  const std::pair<std::uint64_t, const char*> counts[] = {
      {s.lost, "lost"}, {s.errors, "with errors"}, {s.scrambled, "scrambled"},
      {s.duplicates, "duplicate"}};
  // Counts of 0 are passed over, so a stream without trouble adds nothing to its line, while one
  // with three lost packets gets ", 3 packets lost".
  for (const auto& [n, what] : counts) {
    if (n > 0) text += format_message(", %" PRIu64 " packets %s", n, what);
  }
  return text;
}

}  // namespace

// Prints the container's header first, then each stream with its indented details, then the clocks
// that jumped, and last one line on the data that belonged to no stream.
void print_listing_text(Console& out, const Listing& l) {
  if (l.ts != nullptr) {
    print_ts_header(out, l);
  } else {
    print_ps_header(out, l);
  }
  for (const auto& sp : l.router.streams()) {
    const route::StreamRecord& s = *sp;
    const route::StreamRecord* reference = reference_stream(l.router, s);
    std::string line = format_message(
        "  %s  %-10s %-12s %8" PRIu64 " %s %11" PRIu64 " bytes", stream_key_name(s.key).c_str(),
        es::kind_name(s.info.kind), s.info.codec != es::Codec::unknown ? es::codec_name(s.info.codec) : "-", s.packets,
        s.packets == 1 ? "packet " : "packets", s.bytes);
    if (s.first_pts) {
      // The last time stamp as followed across the wrap; one below 0 (the stream stepped
      // back across the wrap from its first) as carried, modulo 2^33, so that no time in
      // seconds has a sign to read as the dash between them.
      const std::int64_t last = *s.last_pts < 0 ? clock_modulo(*s.last_pts) : *s.last_pts;
      line += "  pts " + seconds(static_cast<std::int64_t>(*s.first_pts)) + "-" + seconds(last);
      // Used without a test: the stream has a first time stamp, so reference_stream finds at least
      // the stream itself and start_ms has a value.
      line += format_message("  start %" PRId64 " ms", *start_ms(s, reference));
    }
    const std::string facts = facts_text(s);
    if (!facts.empty()) line += "  " + facts;
    if (s.key.pid >= 0) line += ts_text(s);
    if (!is_elementary(s)) line += "  (no elementary stream)";
    if (s.damaged > 0) line += format_message("  %" PRIu64 " damaged", s.damaged);
    if (s.left_out > 0) line += format_message("  %" PRIu64 " left out", s.left_out);
    if (!s.file_name.empty()) line += "  -> " + text_name(s.file_name);
    out.write(line + "\n");
    if (s.timing != nullptr && s.timing->subtitles != nullptr) {
      out.write(subtitles_text(l, s) + "\n");
    }
    if (s.timing != nullptr) {
      for (const route::FactsChange& c : s.timing->changes) {
        // This is the version of facts_text that takes bare facts, so a change shows what the new
        // header says, without a duration, a bit rate or a frame rate worked out from time stamps.
        out.printf("    change at byte %" PRIu64 ": %s\n", c.offset, facts_text(c.facts).c_str());
      }
      print_jumps(out, s.timing->line.jumps(), "pts");
    }
  }
  for (const auto& [pid, line] : l.router.clocks()) {
    // A clock without jumps is passed over here, while the JSON listing gives it with its duration
    // and an empty list.
    if (line.jumps().empty()) continue;
    // The clocks are kept by PID, and a negative key is the SCR of a system or program stream,
    // which has no PID.
    if (pid < 0) {
      out.printf("  scr: %zu jump%s\n", line.jumps().size(), line.jumps().size() == 1 ? "" : "s");
      print_jumps(out, line.jumps(), "scr");
    } else {
      out.printf("  pcr on PID %04x: %zu jump%s\n", pid, line.jumps().size(),
                 line.jumps().size() == 1 ? "" : "s");
      print_jumps(out, line.jumps(), "pcr");
    }
  }
  if (l.ts != nullptr) {
    const ts::TransportStats& t = *l.ts;
    out.printf("not a stream: %" PRIu64 " bytes skipped, %" PRIu64 " sync losses, %" PRIu64
               " packets cut short, %" PRIu64 " sections failing their CRC, %" PRIu64
               " impossible sections, %" PRIu64 " packets on PIDs no PMT names\n",
               t.skipped_bytes, t.sync_losses, t.truncated, t.crc_errors, t.table_errors,
               t.unlisted_packets);
    // The line after this branch reports from l.ps, which describes the other kind of container.
    return;
  }
  out.printf("not a stream: %" PRIu64 " bytes skipped between structures, %" PRIu64
             " packets cut short, %" PRIu64 " damaged packets\n",
             l.ps.skipped_bytes, l.ps.truncated, damaged_packets(l));
}

namespace {

void print_ps_header(Console& out, const Listing& l) {
  const Kinds k = kinds_of(l.ps);
  const char* kind = k.mpeg1 && k.mpeg2 ? "MPEG-1 system stream and MPEG-2 program stream"
                     : k.mpeg2          ? "MPEG-2 program stream"
                     : k.mpeg1          ? "MPEG-1 system stream"
                                        : "no system or program stream";
  const std::optional<double> duration = input_duration(l);
  // Title 0 means that the input is not a DVD title, and nothing is added to its name. The angle
  // is mentioned from 2 upwards, whereas the JSON gives it whenever there is a title.
  const std::string title =
      l.title == 0 ? std::string() : format_message(" title %d", l.title) +
                                         (l.angle > 1 ? format_message(" angle %d", l.angle) : "");
  out.printf("%s%s: %s, %" PRIu64 " bytes, %" PRIu64 " packs, %" PRIu64 " packets, %s%s\n",
             text_name(l.input_name).c_str(), title.c_str(), kind, l.size, l.ps.mpeg1_packs + l.ps.mpeg2_packs,
             total_packets(l), end_codes_text(l.ps).c_str(),
             duration ? (", " + duration_text(*duration)).c_str() : "");
}

}  // namespace

// The choice follows the one in print_ps_header, through the same kinds_of, so a new kind of
// container needs a name in both places. The result goes into the JSON without escaping and must
// stay plain text.
std::string format_name(const Listing& l) {
  if (l.ts != nullptr) return "mpeg2-ts";
  const Kinds k = kinds_of(l.ps);
  return k.mpeg1 && k.mpeg2 ? "mpeg1-system+mpeg2-ps"
         : k.mpeg2          ? "mpeg2-ps"
         : k.mpeg1          ? "mpeg1-system"
                            : "unknown";
}

std::optional<double> stream_duration(const route::StreamRecord& s) {
  // One time stamp and no frame duration to add tells no duration; nor do a subtitle stream's
  // stamps, which tell when each subtitle begins and not how long it stays.
  if (s.timing == nullptr || s.timing->line.duration() <= 0 || s.info.kind == es::Kind::subtitle) {
    return std::nullopt;
  }
  return s.timing->line.duration() / 90000.0;
}

std::optional<std::int64_t> stream_bit_rate(const route::StreamRecord& s) {
  const std::optional<double> d = stream_duration(s);
  if (!d) return std::nullopt;
  // Bytes times 8 over seconds: 1000000 bytes in 4 seconds give 2000000 bits a second. The divisor
  // is above 0 because stream_duration returns nothing for a duration of 0 or less.
  return static_cast<std::int64_t>(std::llround(static_cast<double>(s.bytes) * 8.0 / *d));
}

// Empty when no stream that could serve as reference has a time stamp.
std::optional<std::uint64_t> reference_first_pts(const route::Router& router,
                                                 const route::StreamRecord& s) {
  const route::StreamRecord* reference = reference_stream(router, s);
  return reference != nullptr ? reference->first_pts : std::nullopt;
}

std::int64_t place_beside_reference(const route::Router& router, const route::StreamRecord& s,
                                    std::uint64_t offset, std::uint64_t pts) {
  const route::StreamRecord* reference = reference_stream(router, s);
  // With nothing to measure from, the place is 0, which a caller cannot tell from a unit at the
  // very start.
  if (reference == nullptr) return 0;
  // The reference's time line is preferred because it also takes the byte offset into account. The
  // plain distance below knows the two time stamps alone.
  if (reference->timing != nullptr && !reference->timing->line.empty()) {
    return reference->timing->line.place(offset, pts, *reference->first_pts);
  }
  return clock_distance(*reference->first_pts, pts);
}

// The pointer leads to a record the router holds, so it must not outlive that record; it is null
// when there is no reference.
const route::StreamRecord* reference_of(const route::Router& router, const route::StreamRecord& s) {
  return reference_stream(router, s);
}

// Gives {0, 0} when the reference is missing or is not video, so callers must expect a size of 0.
// The size last recorded in the timing is preferred to that of the first header, and a width of 0
// there means it is not known.
std::pair<int, int> reference_picture_size(const route::Router& router,
                                           const route::StreamRecord& s) {
  const route::StreamRecord* reference = reference_stream(router, s);
  if (reference == nullptr || reference->info.kind != es::Kind::video) return {0, 0};
  const es::Facts& f = reference->timing != nullptr && reference->timing->current.width > 0
                           ? reference->timing->current
                           : reference->info.facts;
  return {f.width, f.height};
}

std::optional<std::int64_t> start_ms(const Listing& l, const route::StreamRecord& s) {
  return start_ms(s, reference_stream(l.router, s));
}

// Builds the object in one string, with the container's keys first and the streams last. The
// pieces carry their own commas and brackets, so the order of the appends is the layout of the
// output.
void print_listing_json(Console& out, const Listing& l) {
  const std::optional<double> duration = input_duration(l);
  std::string j = format_message("{\"schema\": %d, \"input\": ", kListingSchema) +
                  json_string(l.input_name) +
                  (l.title == 0 ? std::string()
                                : format_message(", \"title\": %d, \"angle\": %d", l.title, l.angle)) +
                  ", \"format\": \"" + format_name(l) + "\", \"size\": " + std::to_string(l.size) +
                  ", \"duration\": " + (duration ? seconds_json(*duration) : "null");
  if (l.ts != nullptr) {
    const ts::TransportStats& t = *l.ts;
    j += ", \"packet_size\": " + std::to_string(t.layout.packet_size) +
         ", \"transport_packets\": " + std::to_string(t.packets) +
         ", \"packets\": " + std::to_string(total_packets(l)) + ", \"programs\": [";
    for (std::size_t i = 0; i < (*l.programs).size(); ++i) {
      const ts::Program& p = (*l.programs)[i];
      j += format_message("%s{\"number\": %d, \"pmt_pid\": %d, \"pcr_pid\": ", i == 0 ? "" : ", ",
                          p.number, p.pmt_pid);
      j += (p.pcr_pid >= 0 ? std::to_string(p.pcr_pid) : "null") + "}";
    }
    j += "], \"pcr\": [";
    // The index cannot decide on the comma here, because clocks with a negative key are skipped
    // and the first one written need not be the first in the map.
    bool first_clock = true;
    for (const auto& [pid, line] : l.router.clocks()) {
      if (pid < 0) continue;
      j += format_message("%s{\"pid\": %d, \"duration\": ", first_clock ? "" : ", ", pid) +
           seconds_json(line.duration()) + ", \"jumps\": " + jumps_json(line.jumps()) + "}";
      first_clock = false;
    }
    j += "], \"skipped_bytes\": " + std::to_string(t.skipped_bytes) +
         ", \"truncated_packets\": " + std::to_string(t.truncated) +
         ", \"sync_losses\": " + std::to_string(t.sync_losses) +
         ", \"crc_errors\": " + std::to_string(t.crc_errors) +
         ", \"table_errors\": " + std::to_string(t.table_errors) +
         ", \"unlisted_packets\": " + std::to_string(t.unlisted_packets) + ", \"streams\": [";
  } else {
    j += ", \"packs\": " + std::to_string(l.ps.mpeg1_packs + l.ps.mpeg2_packs) +
         ", \"packets\": " + std::to_string(total_packets(l)) + ", \"end_codes\": [";
    for (std::size_t i = 0; i < l.ps.end_codes.size(); ++i) {
      j += (i == 0 ? "" : ", ") + std::to_string(l.ps.end_codes[i]);
    }
    j += "]";
    // The SCR is filed under -1. When no such clock was recorded the key is still written, as
    // null.
    const auto scr = l.router.clocks().find(-1);
    if (scr != l.router.clocks().end()) {
      j += ", \"scr\": {\"duration\": " + seconds_json(scr->second.duration()) +
           ", \"jumps\": " + jumps_json(scr->second.jumps()) + "}";
    } else {
      j += ", \"scr\": null";
    }
    j += ", \"skipped_bytes\": " + std::to_string(l.ps.skipped_bytes) +
         ", \"truncated_packets\": " + std::to_string(l.ps.truncated) +
         ", \"damaged_packets\": " + std::to_string(damaged_packets(l)) + ", \"streams\": [";
  }
  // Chooses the separator before each stream, and after the loop tells whether there was one at
  // all, which decides how the list is closed.
  bool first = true;
  for (const auto& sp : l.router.streams()) {
    const route::StreamRecord& s = *sp;
    const route::StreamRecord* reference = reference_stream(l.router, s);
    const es::Facts f = listed_facts(s);
    j += first ? "\n  {" : ",\n  {";
    first = false;
    j += "\"id\": \"" + stream_key_name(s.key) + "\"";
    if (s.key.pid >= 0) {
      // PIDs and stream types are decimal numbers here, while the text shows them in hexadecimal.
      // The stream_id of the other branch is a string of two hexadecimal digits.
      j += format_message(", \"pid\": %d, \"program\": %d, \"stream_type\": %d", s.key.pid,
                          s.program, s.stream_type);
      j += ", \"language\": " + (s.language.empty() ? "null" : json_string(s.language));
      j += ", \"lost\": " + std::to_string(s.lost) + ", \"errors\": " + std::to_string(s.errors) +
           ", \"scrambled\": " + std::to_string(s.scrambled) +
           ", \"duplicates\": " + std::to_string(s.duplicates);
    } else {
      j += format_message(", \"stream_id\": \"%02x\"", static_cast<unsigned>(s.key.stream_id));
    }
    j += std::string(", \"kind\": \"") + es::kind_name(s.info.kind) + "\"";
    j += ", \"codec\": " + (s.info.codec != es::Codec::unknown ? json_string(es::codec_name(s.info.codec)) : "null");
    j += ", \"packets\": " + std::to_string(s.packets) + ", \"bytes\": " + std::to_string(s.bytes);
    j += ", \"first_pts\": " + (s.first_pts ? std::to_string(*s.first_pts) : "null");
    // Written as carried, so it can be negative when the stream stepped back across the wrap; the
    // text listing brings such a value into the clock's range first.
    j += ", \"last_pts\": " + (s.last_pts ? std::to_string(*s.last_pts) : "null");
    const std::optional<std::int64_t> start = start_ms(s, reference);
    j += ", \"start_ms\": " + (start ? std::to_string(*start) : "null");
    j += facts_json(f);
    const std::optional<double> d = duration_of(s);
    j += ", \"duration\": " + (d ? seconds_json(*d) : "null");
    const std::optional<std::int64_t> rate = measured_bit_rate(s);
    j += ", \"bit_rate\": " + (rate ? std::to_string(*rate) : "null");
    if (s.timing != nullptr) {
      j += ", \"jumps\": " + jumps_json(s.timing->line.jumps()) + ", \"changes\": [";
      for (std::size_t i = 0; i < s.timing->changes.size(); ++i) {
        const route::FactsChange& c = s.timing->changes[i];
        j += (i == 0 ? "{\"offset\": " : ", {\"offset\": ") + std::to_string(c.offset) +
             facts_json(c.facts) + "}";
      }
      j += "]";
    } else {
      // Without timing both lists are still written, empty, so a reader finds the keys for every
      // stream.
      j += ", \"jumps\": [], \"changes\": []";
    }
    if (s.timing != nullptr && s.timing->subtitles != nullptr) {
      j += ", \"subtitles\": " + subtitles_json(l, s);
    }
    j += ", \"damaged\": " + std::to_string(s.damaged);
    // Written just when there is something to tell, unlike "damaged", which is there even when it
    // is 0.
    if (s.left_out > 0) j += ", \"left_out\": " + std::to_string(s.left_out);
    if (!s.file_name.empty()) j += ", \"file\": " + json_string(s.file_name);
    j += "}";
  }
  j += first ? "]}\n" : "\n]}\n";
  out.write(j);
}

bool is_elementary(const route::StreamRecord& s) {
  if (s.key.pid >= 0) return true;  // every PES PID a PMT names
  // Outside a transport stream, padding and navigation are refused first. A stream without a
  // substream number must then have the id of private stream 1 or of an audio or video stream:
  // 0xC0 passes and 0xBC, the program stream map, does not. Ids from 0xF0 up are refused even with
  // a substream.
  return s.info.kind != es::Kind::padding && s.info.kind != es::Kind::navigation &&
         !(s.key.substream < 0 && s.key.stream_id != kPrivateStream1Id &&
           !is_audio_stream_id(s.key.stream_id) && !is_video_stream_id(s.key.stream_id)) &&
         !(s.key.stream_id >= 0xF0);
}

// Returns the text with its quotes, ready to be placed after a key. The bytes are read as unsigned
// so that the comparisons with 0x80 and above work where char is signed.
std::string json_string(const std::string& text) {
  std::string j = "\"";
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = p[i];
    if (c == '"' || c == '\\') {
      j += '\\';
      j += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      j += static_cast<char>(c);
    } else if (c == '\n') {
      j += "\\n";
    } else if (c == '\t') {
      j += "\\t";
    } else if (c >= 0x80) {
      // A whole UTF-8 sequence is kept as it is; any other byte becomes the lone surrogate
      // U+DC80-U+DCFF, which readers map back to the byte (Python's surrogateescape), so a
      // name read from the JSON names the same file.
      std::size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
      // The length is checked against the end of the text before the following bytes are read, so
      // a sequence cut short at the end counts as not valid.
      bool valid = length > 0 && i + length <= n;
      for (std::size_t k = 1; valid && k < length; ++k) valid = (p[i + k] & 0xC0) == 0x80;
      if (valid && length == 3 && c == 0xE0 && p[i + 1] < 0xA0) valid = false;  // overlong
      if (valid && length == 3 && c == 0xED && p[i + 1] >= 0xA0) valid = false;  // surrogate
      if (valid && length == 4 && c == 0xF0 && p[i + 1] < 0x90) valid = false;  // overlong
      if (valid && length == 4 && c == 0xF4 && p[i + 1] >= 0x90) valid = false;  // too large
      if (valid) {
        j.append(text, i, length);
        // The loop's own step moves past one byte, so the jump is one less than the length.
        i += length - 1;
      } else {
        j += format_message("\\udc%02x", static_cast<unsigned>(c));
      }
    } else {
      j += format_message("\\u%04x", static_cast<unsigned>(c));
    }
  }
  return j + "\"";
}

// Makes a name fit for one line of the text listing by escaping control characters. The backslash
// is doubled so that a real line break, shown as \n, differs from a name that contains a backslash
// and an n, shown as \\n. Bytes from 0x80 up pass unchanged, and no quotes are added.
std::string text_name(const std::string& text) {
  std::string shown;
  for (const char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative and be caught by the test for
    // control characters.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (c == '\\') {
      shown += "\\\\";
    } else if (c < 0x20 || c == 0x7F) {
      shown += format_message("\\x%02x", static_cast<unsigned>(c));
    } else {
      shown += ch;
    }
  }
  return shown;
}
