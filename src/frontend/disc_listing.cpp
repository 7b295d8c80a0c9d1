/*
 * Writes what is known of a DVD's titles to a Console, either as indented text lines or as one
 * JSON object. Both printers walk the disc's entries in order and branch on whether an entry holds
 * a title: one without it gives its position and the reason, nothing more. Text goes out line by
 * line, while the JSON is gathered in a string and written once at the end. Times stay in 90 kHz
 * ticks until they are formatted.
 */
#include "frontend/disc_listing.h"

#include <cinttypes>

#include "common/fatal_error.h"
#include "frontend/listing.h"

namespace {

// Separate from the constant of the same name in listing.cpp: each is local to its file, so
// raising one leaves the other as it is.
constexpr int kListingSchema = 1;

std::string id_text(int id) { return format_message("%02x", static_cast<unsigned>(id)); }

std::string seconds_json(std::int64_t ticks) {
  return format_message("%.6f", static_cast<double>(ticks) / 90000.0);
}

// An unquoted null tells a reader that no language was given; the text printer says "not given"
// for the same case.
std::string language_json(const std::string& language) {
  return language.empty() ? "null" : json_string(language);
}

}  // namespace

std::string clock_text(std::int64_t ticks) {
  if (ticks < 0) ticks = 0;
  // Adding half of 90 rounds to the nearest millisecond, and doing so before the split lets the
  // carry reach the minutes: 5399960 ticks give 60000 ms, shown as 0:01:00.000. Hours are not
  // wrapped.
  const std::int64_t ms = (ticks + 45) / 90;
  return format_message("%" PRId64 ":%02" PRId64 ":%02" PRId64 ".%03" PRId64, ms / 3600000,
                        ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
}

void print_disc_text(Console& out, const std::string& name, const dvd::Disc& disc) {
  const auto& titles = disc.titles();
  out.printf("%s: DVD, %zu title%s\n", text_name(name).c_str(), titles.size(),
             titles.size() == 1 ? "" : "s");
  for (std::size_t i = 0; i < titles.size(); ++i) {
    const dvd::Disc::Entry& e = titles[i];
    // An entry without a title has no number of its own to show, so its place in the list, counted
    // from 1, stands in.
    if (!e.title) {
      out.printf("title %zu: not read: %s\n", i + 1, e.why.c_str());
      continue;
    }
    const dvd::Title& t = *e.title;
    out.printf("title %d: title set %d, PGC %d, %s, %zu chapter%s, %d angle%s, %zu cell%s, %dx%d\n",
               t.number, t.title_set, t.pgc, clock_text(t.duration).c_str(), t.chapters.size(),
               t.chapters.size() == 1 ? "" : "s", t.angles, t.angles == 1 ? "" : "s",
               t.cells.size(), t.cells.size() == 1 ? "" : "s", t.width, t.height);
    for (const dvd::Chapter& c : t.chapters) {
      out.printf("  chapter %d at %s\n", c.number, clock_text(c.start).c_str());
    }
    for (const dvd::AudioStream& a : t.audio) {
      out.printf("  audio %s: %s, %d channel%s, language %s\n", id_text(a.id).c_str(),
                 a.codec.c_str(), a.channels, a.channels == 1 ? "" : "s",
                 a.language.empty() ? "not given" : a.language.c_str());
    }
    for (const dvd::SubpictureStream& s : t.subpictures) {
      out.printf("  subpicture %s: language %s%s\n", id_text(s.id).c_str(),
                 s.language.empty() ? "not given" : s.language.c_str(), s.forced ? ", forced" : "");
    }
  }
}

void print_disc_json(Console& out, const std::string& name, const dvd::Disc& disc) {
  std::string j = format_message("{\"schema\": %d, \"input\": ", kListingSchema) + json_string(name) +
                  ", \"format\": \"dvd\", \"titles\": [";
  const auto& titles = disc.titles();
  for (std::size_t i = 0; i < titles.size(); ++i) {
    const dvd::Disc::Entry& e = titles[i];
    j += i == 0 ? "\n  {" : ",\n  {";
    j += format_message("\"title\": %zu", i + 1);
    // The object is already open and holds "title", so this branch must close it itself before
    // skipping the keys that need a title.
    if (!e.title) {
      j += ", \"error\": " + json_string(e.why) + "}";
      continue;
    }
    const dvd::Title& t = *e.title;
    j += format_message(", \"title_set\": %d, \"pgc\": %d, \"duration\": ", t.title_set, t.pgc) +
         seconds_json(t.duration) +
         format_message(", \"angles\": %d, \"cells\": %zu, \"width\": %d, \"height\": %d, \"chapters\": [",
                        t.angles, t.cells.size(), t.width, t.height);
    for (std::size_t k = 0; k < t.chapters.size(); ++k) {
      j += format_message("%s{\"chapter\": %d, \"start\": ", k == 0 ? "" : ", ", t.chapters[k].number) +
           seconds_json(t.chapters[k].start) + "}";
    }
    j += "], \"audio\": [";
    for (std::size_t k = 0; k < t.audio.size(); ++k) {
      const dvd::AudioStream& a = t.audio[k];
      j += (k == 0 ? "{\"id\": \"" : ", {\"id\": \"") + id_text(a.id) + "\", \"codec\": " +
           json_string(a.codec) + format_message(", \"channels\": %d, \"language\": ", a.channels) +
           language_json(a.language) + "}";
    }
    j += "], \"subpictures\": [";
    for (std::size_t k = 0; k < t.subpictures.size(); ++k) {
      const dvd::SubpictureStream& s = t.subpictures[k];
      j += (k == 0 ? "{\"id\": \"" : ", {\"id\": \"") + id_text(s.id) + "\", \"language\": " +
           language_json(s.language) + ", \"forced\": " + (s.forced ? "true" : "false") + "}";
    }
    j += "]}";
  }
  // An empty list closes on the same line as its bracket; otherwise the last object gets a line
  // break first.
  j += titles.empty() ? "]}\n" : "\n]}\n";
  out.write(j);
}
