// The programs tracker alone, over parsed sections: which maps are to be read afresh, and
// which PMT sections are new, as PATs and PMTs repeat, change and move.
#include "ts/program_tables.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

psi::Pat pat(int version, std::vector<std::pair<int, int>> programs, int section = 0) {
  psi::Pat p;
  p.version = version;
  p.current_next = true;
  p.section_number = section;
  p.programs = std::move(programs);
  return p;
}

psi::Pmt pmt(int program, int version, int pcr_pid) {
  psi::Pmt p;
  p.program_number = program;
  p.version = version;
  p.current_next = true;
  p.pcr_pid = pcr_pid;
  return p;
}

std::vector<std::pair<int, int>> maps(const std::optional<std::vector<ts::ProgramTables::Map>>& m) {
  std::vector<std::pair<int, int>> out;
  for (const auto& map : *m) out.emplace_back(map.number, map.pmt_pid);
  return out;
}

TEST(ProgramTables, PatRepeatsChangesAndMoves) {
  ts::ProgramTables t;
  // The network PID is no program; the maps of the others are read.
  auto m = t.take_pat(pat(0, {{0, 0x10}, {1, 0x1000}, {2, 0x1001}}), Bytes{1});
  ASSERT_TRUE(m);
  EXPECT_EQ(maps(m), (std::vector<std::pair<int, int>>{{1, 0x1000}, {2, 0x1001}}));
  // The same section again: nothing.
  EXPECT_FALSE(t.take_pat(pat(0, {{0, 0x10}, {1, 0x1000}, {2, 0x1001}}), Bytes{1}));
  // Other bytes under the same version are new; only the moved map is read afresh.
  m = t.take_pat(pat(0, {{1, 0x1000}, {2, 0x1100}}), Bytes{2});
  ASSERT_TRUE(m);
  EXPECT_EQ(maps(m), (std::vector<std::pair<int, int>>{{2, 0x1100}}));
  // A second section of the version adds its own programs; the first stays.
  m = t.take_pat(pat(0, {{3, 0x1200}}, 1), Bytes{3});
  EXPECT_EQ(maps(m), (std::vector<std::pair<int, int>>{{3, 0x1200}}));
  // A new version starts again: the section with number 0 is read though its bytes came before.
  m = t.take_pat(pat(1, {{1, 0x1000}, {2, 0x1100}}), Bytes{2});
  ASSERT_TRUE(m);
  EXPECT_TRUE(maps(m).empty());  // read, but no map new or moved
  ASSERT_EQ(t.programs().size(), 3u);
  EXPECT_EQ(t.programs()[1].pmt_pid, 0x1100);
}

TEST(ProgramTables, PmtIsTakenFromItsProgramsPidWhenItsBytesAreNew) {
  ts::ProgramTables t;
  t.take_pat(pat(0, {{1, 0x1000}, {2, 0x1001}}), Bytes{1});
  EXPECT_EQ(t.take_pmt(pmt(9, 0, 0x100), 0x1000, Bytes{5}).first, nullptr);  // not in the PAT
  EXPECT_EQ(t.take_pmt(pmt(1, 0, 0x100), 0x1001, Bytes{5}).first, nullptr);  // another PID
  auto [program, index] = t.take_pmt(pmt(2, 3, 0x200), 0x1001, Bytes{5});
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(program->version, 3);
  EXPECT_EQ(program->pcr_pid, 0x200);
  EXPECT_EQ(t.take_pmt(pmt(2, 3, 0x200), 0x1001, Bytes{5}).first, nullptr);  // the same again
  EXPECT_NE(t.take_pmt(pmt(2, 3, 0x201), 0x1001, Bytes{6}).first, nullptr);  // same version, new
  // A moved map is read afresh, even with the bytes read before on the old PID.
  t.take_pat(pat(0, {{1, 0x1000}, {2, 0x1002}}), Bytes{2});
  EXPECT_EQ(t.programs()[1].version, -1);
  EXPECT_NE(t.take_pmt(pmt(2, 3, 0x201), 0x1002, Bytes{6}).first, nullptr);
}

}  // namespace
