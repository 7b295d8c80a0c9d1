// A DVD title from libdvdread's parsed IFO structures, built field by field: the cells in play
// order across PGCs, chapters from programs, angle blocks, the streams' IDs and languages, the
// palette and size; and tables that do not describe a title, refused with a reason.
#include "dvd/ifo.h"

#include <gtest/gtest.h>

#include <string>

#include "dvd/languages.h"
#include "support/ifo_builder.h"

namespace {

IfoCell cell(std::uint32_t first, std::uint32_t last, std::uint8_t seconds_bcd, std::uint8_t frame_u = 0x40) {
  IfoCell c;
  c.first_sector = first;
  c.last_sector = last;
  c.second = seconds_bcd;
  c.frame_u = frame_u;
  return c;
}

// Title 1: PGC 1 (cells of 1 s, 2 s and 12 frames; programs at cells 1 and 3), then PGC 2
// (one cell of 4 s); chapters at PGC 1's programs 1 and 2, and PGC 2's program 1.
IfoModel two_pgcs() {
  IfoModel m;
  m.titles = {{1, 1, 1}};
  m.ptts = {{{1, 1}, {1, 2}, {2, 1}}};
  IfoPgc p1;
  p1.cells = {cell(0, 99, 0x01), cell(100, 299, 0x02), cell(300, 349, 0x00, 0x40 | 0x12)};
  p1.programs = {1, 3};
  p1.audio_control[0] = 0x8000;  // stream 0
  p1.audio_control[1] = 0x8100;  // stream 1
  p1.audio_control[2] = 0x0000;  // not in this PGC
  p1.audio_control[3] = 0x8200;
  p1.audio_control[4] = 0x8300;
  p1.subp_control[0] = 0x80000000u | 1u << 24 | 2u << 16;
  p1.palette[0] = 0x00EB8080;  // white
  p1.palette[1] = 0x00108080;  // black
  IfoPgc p2;
  p2.cells = {cell(350, 549, 0x04)};
  p2.programs = {1};
  m.pgcs = {p1, p2};
  // The last one's language code is there, but its type says it tells no language.
  m.audio = {{0, 5, {'e', 'n'}}, {2, 1, {'F', 'R'}}, {4, 1, {0, 0}}, {6, 5, {'d', 'e'}},
             {0, 1, {'i', 't'}, 0}};
  m.subpictures = {{{'d', 'e'}, 9}};
  m.picture_size = 2;
  return m;
}

TEST(DescribeTitle, CellsChaptersAndStreams) {
  IfoModel m = two_pgcs();
  m.build();
  std::string why;
  const std::optional<dvd::Title> t = dvd::describe_title(m.vmg(), 1, &m.vts(), why);
  ASSERT_TRUE(t) << why;
  EXPECT_EQ(t->pgc, 1);
  ASSERT_EQ(t->cells.size(), 4u);
  EXPECT_EQ(t->cells[3].pgc, 2);
  EXPECT_EQ(t->cells[3].first_sector, 350u);
  EXPECT_EQ(t->cells[2].ticks, 12 * 3600);
  EXPECT_EQ(t->duration, (1 + 2 + 4) * 90000 + 12 * 3600);
  ASSERT_EQ(t->chapters.size(), 3u);
  EXPECT_EQ(t->chapters[0].start, 0);
  EXPECT_EQ(t->chapters[1].start, 3 * 90000);
  EXPECT_EQ(t->chapters[1].cell, 2u);
  EXPECT_EQ(t->chapters[2].start, 3 * 90000 + 12 * 3600);
  // AC-3 on 80, MPEG audio on c1, DTS on 8a, AC-3 on 83; the LPCM stream is not in the PGC.
  ASSERT_EQ(t->audio.size(), 4u);
  EXPECT_EQ(t->audio[3].id, 0x83);
  EXPECT_EQ(t->audio[3].language, "");
  EXPECT_EQ(t->audio[0].id, 0x80);
  EXPECT_EQ(t->audio[0].codec, "ac3");
  EXPECT_EQ(t->audio[0].channels, 6);
  EXPECT_EQ(t->audio[0].language, "en");
  EXPECT_EQ(t->audio[1].id, 0xC1);
  EXPECT_EQ(t->audio[1].language, "fr");
  EXPECT_EQ(t->audio[2].id, 0x8A);
  EXPECT_EQ(t->audio[2].codec, "dts");
  // 4:3 video takes the 4:3 stream number; 16:9 the wide one.
  ASSERT_EQ(t->subpictures.size(), 1u);
  EXPECT_EQ(t->subpictures[0].id, 0x21);
  EXPECT_EQ(t->subpictures[0].language, "de");
  EXPECT_TRUE(t->subpictures[0].forced);
  EXPECT_EQ(t->palette[0], 0xFFFFFFu);
  EXPECT_EQ(t->palette[1], 0x000000u);
  EXPECT_EQ(t->width, 352);
  EXPECT_EQ(t->height, 576);

  m.aspect = 3;
  m.picture_size = 3;
  m.video_format = 0;
  m.build();
  const std::optional<dvd::Title> wide = dvd::describe_title(m.vmg(), 1, &m.vts(), why);
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->subpictures[0].id, 0x22);
  EXPECT_EQ(wide->width, 352);
  EXPECT_EQ(wide->height, 240);
}

// An angle block: each of its cells is one angle's; the others play for every angle, and the
// title's duration and chapters go by angle 1.
TEST(DescribeTitle, AngleBlocks) {
  IfoModel m;
  m.titles = {{1, 1, 2}};
  m.ptts = {{{1, 1}, {1, 2}}};
  IfoPgc p;
  IfoCell first = cell(100, 199, 0x02), second = cell(200, 299, 0x03);
  first.block_type = second.block_type = BLOCK_TYPE_ANGLE_BLOCK;
  first.block_mode = BLOCK_MODE_FIRST_CELL;
  second.block_mode = BLOCK_MODE_LAST_CELL;
  first.interleaved = second.interleaved = true;
  p.cells = {cell(0, 99, 0x01), first, second, cell(300, 399, 0x01)};
  p.programs = {1, 4};
  m.pgcs = {p};
  m.build();
  std::string why;
  const std::optional<dvd::Title> t = dvd::describe_title(m.vmg(), 1, &m.vts(), why);
  ASSERT_TRUE(t) << why;
  EXPECT_EQ(t->angles, 2);
  ASSERT_EQ(t->cells.size(), 4u);
  EXPECT_EQ(t->cells[0].angle, 0);
  EXPECT_EQ(t->cells[1].angle, 1);
  EXPECT_EQ(t->cells[2].angle, 2);
  EXPECT_TRUE(t->cells[2].interleaved);
  EXPECT_EQ(t->cells[3].angle, 0);
  EXPECT_EQ(t->duration, 4 * 90000);
  ASSERT_EQ(t->chapters.size(), 2u);
  EXPECT_EQ(t->chapters[1].start, 3 * 90000);
  const std::vector<dvd::Cell> two = dvd::played_cells(*t, 2);
  ASSERT_EQ(two.size(), 3u);
  EXPECT_EQ(two[1].first_sector, 200u);
}

// Tables that do not describe the title: refused with a reason, never read past.
TEST(DescribeTitle, TablesThatDescribeNoTitle) {
  struct Case {
    const char* name;
    void (*spoil)(IfoModel&);
    int title;
    bool has_vts;
  };
  const Case cases[] = {
      {"NoTitleTable", [](IfoModel& m) { m.no_title_table = true; }, 1, true},
      {"TitleZero", [](IfoModel&) {}, 0, true},
      {"TitlePastTheTable", [](IfoModel&) {}, 2, true},
      {"TitleSetNotRead", [](IfoModel&) {}, 1, false},
      {"NoChapterTable", [](IfoModel& m) { m.no_ptt_table = true; }, 1, true},
      {"TitleNumberPastTheSet", [](IfoModel& m) { m.titles[0].ttn = 2; }, 1, true},
      {"NoChapter", [](IfoModel& m) { m.ptts[0].clear(); }, 1, true},
      {"NoPgcTable", [](IfoModel& m) { m.no_pgc_table = true; }, 1, true},
      {"PgcPastTheTable", [](IfoModel& m) { m.ptts[0][0].first = 9; }, 1, true},
      {"PgcZero", [](IfoModel& m) { m.ptts[0][0].first = 0; }, 1, true},
      {"NoCellTable", [](IfoModel& m) { m.pgcs[0].no_cell_table = true; m.pgcs[1].no_cell_table = true; }, 1, true},
      {"CellEndsBeforeItBegins", [](IfoModel& m) { m.pgcs[1].cells[0].last_sector = 10; }, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IfoModel m = two_pgcs();
    c.spoil(m);
    m.build();
    std::string why;
    EXPECT_FALSE(dvd::describe_title(m.vmg(), c.title, c.has_vts ? &m.vts() : nullptr, why));
    EXPECT_FALSE(why.empty());
  }
  // Chapters that name no program or cell are passed over; the title stands.
  IfoModel m = two_pgcs();
  m.ptts[0].push_back({1, 7});
  m.pgcs[1].programs = {5};
  m.pgcs[0].no_program_map = true;
  m.build();
  std::string why;
  const std::optional<dvd::Title> t = dvd::describe_title(m.vmg(), 1, &m.vts(), why);
  ASSERT_TRUE(t) << why;
  EXPECT_TRUE(t->chapters.empty());
}

TEST(Languages, TwoLettersToThree) {
  const std::pair<const char*, const char*> cases[] = {
      {"en", "eng"}, {"fr", "fra"}, {"DE", "deu"}, {"zh", "zho"}, {"zu", "zul"},
      {"aa", "aar"}, {"zz", ""},    {"e", ""},     {"eng", ""},  {"", ""}};
  for (const auto& [two, three] : cases) EXPECT_EQ(dvd::language_three_letters(two), three) << two;
}

}  // namespace
