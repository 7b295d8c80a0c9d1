#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "psi/psi.h"

namespace ts {

// One program of the PAT, as its PMT describes it.
struct Program {
  int number = 0;
  int pmt_pid = 0;
  int pcr_pid = -1;
  int version = -1;  // of the PMT last read
  // The PMT section last read, whole: one that differs is new, whatever its version says.
  std::vector<std::uint8_t> last_pmt;
};

// The programs of a transport stream as its PAT and PMTs change: pure bookkeeping over
// parsed, current sections (what the CRC and the parsers let through), no I/O. A section
// that equals the last one read in its place changes nothing; one that differs is new,
// whatever its version says.
class ProgramTables {
 public:
  // A map that is to be read afresh: the program's first, or one that moved to another PID.
  struct Map {
    int number;
    int pmt_pid;
  };

  // A PAT section. A new version starts the table again; within one, each section_number
  // holds its own programs. Nullopt when the section is the one last read with its
  // number; else the maps of the programs it names (number 0, the network PID, is none)
  // that are new or moved, in the order it names them.
  std::optional<std::vector<Map>> take_pat(const psi::Pat& pat, std::span<const std::uint8_t> section);

  // A PMT section read on `pid`. Nullptr when no PAT names its program, the program's map is
  // on another PID, or the section is the one last read; else the program, updated from it,
  // and its place in the PAT's order (0: the first).
  std::pair<const Program*, int> take_pmt(const psi::Pmt& pmt, int pid,
                                          std::span<const std::uint8_t> section);

  // In the order the PAT names them first.
  const std::vector<Program>& programs() const { return programs_; }

 private:
  int pat_version_ = -1;
  std::map<int, std::vector<std::uint8_t>> pat_sections_;  // of that version, by number
  std::vector<Program> programs_;
  std::map<int, std::size_t> index_;  // program_number to its place in programs_
};

}  // namespace ts
