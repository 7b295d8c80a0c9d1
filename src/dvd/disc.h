#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/input_file.h"
#include "dvd/title.h"

// DVD-Video discs read through libdvdread: a VIDEO_TS folder, the folder above it, or an image
// of an unencrypted disc. The IFO files tell the titles (dvd/ifo.h); a title's sectors come out
// in the order it plays them, as one program stream.
namespace dvd {

// Whether the build reads discs (it was built with libdvdread).
bool discs_supported();

// Whether `path` names a disc rather than a stream: a folder holding VIDEO_TS.IFO, itself or in
// its VIDEO_TS folder, or a regular file with an ISO 9660 volume descriptor at sector 16.
bool looks_like_disc(const std::string& path);

// Where a played cell begins in the title's bytes, and what its navigation packs tell of its
// time (90 kHz, 32 bits as stored): its first VOBU's start and its last VOBU's end, when it
// has them.
struct CellStart {
  std::size_t cell = 0;  // in the played cells
  std::uint64_t offset = 0;
  std::optional<std::uint32_t> vobu_start_ptm;
  std::optional<std::uint32_t> vobu_end_ptm;
  // Its length by its navigation packs, from the first VOBU's start to the last one's end.
  std::optional<std::int64_t> stamped_ticks() const {
    if (!vobu_start_ptm || !vobu_end_ptm) return std::nullopt;
    return static_cast<std::int64_t>(static_cast<std::uint32_t>(*vobu_end_ptm - *vobu_start_ptm));
  }
};

// A title's sectors in play order: each played cell once for each time the PGC plays it,
// its sectors first to last; an interleaved cell's VOBUs of its angle only, from unit to unit
// as the navigation packs' DSI tells (see next_vobu). A sector whose PES packet is scrambled
// (its PES_scrambling_control set: CSS) ends the run (fatal_error), as does a read error.
class TitleReader : public BlockSource {
 public:
  ~TitleReader() override = default;
  std::size_t read(std::uint8_t* dst, std::size_t capacity) override = 0;
  // The cells begun so far.
  virtual const std::vector<CellStart>& cell_starts() const = 0;
  // The sectors the title's cells span (an interleaved cell's whole span): for progress.
  virtual std::uint64_t span_bytes() const = 0;
};

class Disc {
 public:
  virtual ~Disc() = default;
  // Opens the disc at `path`; nullptr, with `error` (one line, no newline), when it cannot.
  static std::unique_ptr<Disc> open(const std::string& path, std::string& error);

  // Every title of the disc's title table: described, or why not.
  struct Entry {
    std::optional<Title> title;
    std::string why;
  };
  virtual const std::vector<Entry>& titles() const = 0;

  // Reads `title` as `angle` plays it (1 to its angles); nullptr with `error` when its title
  // set's VOB files cannot be opened. `name` is the disc's name for messages.
  virtual std::unique_ptr<TitleReader> read(const Title& title, int angle, const std::string& name,
                                            std::string& error) = 0;
};

}  // namespace dvd
