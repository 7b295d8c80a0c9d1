/*
 * Remembers the programs and sections already seen, so that repeated sections cause no work.
 * take_pat() has to register a program before take_pmt() accepts its map. Programs are only
 * appended, which keeps the positions stored in index_ valid.
 */
#include "ts/program_tables.h"

#include <algorithm>

namespace ts {

std::optional<std::vector<ProgramTables::Map>> ProgramTables::take_pat(
    const psi::Pat& pat, std::span<const std::uint8_t> section) {
  if (pat.version != pat_version_) {
    pat_version_ = pat.version;
    pat_sections_.clear();
  }
  std::vector<std::uint8_t>& last = pat_sections_[pat.section_number];
  if (std::equal(last.begin(), last.end(), section.begin(), section.end())) return std::nullopt;
  last.assign(section.begin(), section.end());
  std::vector<Map> maps;
  for (const auto& [number, pmt_pid] : pat.programs) {
    if (number == 0) continue;  // the network PID
    // The size before the append is the position the new program is about to take.
    const auto [at, made] = index_.try_emplace(number, programs_.size());
    if (made) {
      programs_.push_back({number, pmt_pid, -1, -1, {}});
    } else if (programs_[at->second].pmt_pid != pmt_pid) {
      // The program's map moved: the PMT on the new PID is read afresh.
      Program& p = programs_[at->second];
      p.pmt_pid = pmt_pid;
      p.version = -1;
      // Without this, an identical PMT section on the new PID would pass for a repeat and be
      // ignored.
      p.last_pmt.clear();
    } else {
      continue;
    }
    maps.push_back({number, pmt_pid});
  }
  return maps;
}

std::pair<const Program*, int> ProgramTables::take_pmt(const psi::Pmt& pmt, int pid,
                                                       std::span<const std::uint8_t> section) {
  const auto found = index_.find(pmt.program_number);
  if (found == index_.end()) return {nullptr, -1};
  Program& program = programs_[found->second];
  if (program.pmt_pid != pid ||
      std::equal(program.last_pmt.begin(), program.last_pmt.end(), section.begin(), section.end())) {
    return {nullptr, -1};
  }
  program.last_pmt.assign(section.begin(), section.end());
  program.version = pmt.version;
  program.pcr_pid = pmt.pcr_pid;
  // The pointer leads into programs_, so a later take_pat() that adds a program may invalidate it.
  return {&program, static_cast<int>(found->second)};
}

}  // namespace ts
