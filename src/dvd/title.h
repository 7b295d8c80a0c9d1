#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A DVD title as the IFO files describe it: the cells it plays, in order, its chapters, its
// streams' languages, its palette and picture size. Pure data, and pure functions over it and
// over the navigation packets' fields; the reading of discs is in dvd/disc.h.
namespace dvd {

// One cell as the title plays it.
struct Cell {
  int pgc = 0;                    // its PGC's number in the title set, from 1
  int number = 0;                 // its number in the PGC, from 1
  std::uint32_t first_sector = 0;  // in the title set's VOB files, as one run of sectors
  std::uint32_t last_sector = 0;
  std::int64_t ticks = 0;  // its playback time, 90 kHz
  int angle = 0;           // 0: outside an angle block; else its angle, from 1
  bool interleaved = false;  // its VOBUs lie in interleaved units among the other angles'
};

struct Chapter {
  int number = 0;          // from 1
  std::int64_t start = 0;  // 90 kHz ticks from the title's start, by the cells' playback times
  std::size_t cell = 0;    // the first cell it plays, as an index of Title::cells
};

struct AudioStream {
  int id = 0;             // as the options name it: 80-87 AC-3, 88-8f DTS, a0-a7 LPCM, c0-c7 MPEG
  std::string codec;      // "ac3", "dts", "pcm_dvd", "mp2", "unknown"
  int channels = 0;
  std::string language;   // two letters, or empty
};

struct SubpictureStream {
  int id = 0;  // 20-3f
  std::string language;
  bool forced = false;  // its language extension says forced captions
};

struct Title {
  int number = 0;     // on the disc, from 1
  int title_set = 0;
  int pgc = 0;        // its first PGC
  int angles = 1;
  std::vector<Cell> cells;  // in play order, each angle's cells of an angle block in turn
  std::vector<Chapter> chapters;
  std::vector<AudioStream> audio;
  std::vector<SubpictureStream> subpictures;
  std::array<std::uint32_t, 16> palette{};  // 0xRRGGBB
  int width = 0;   // from the video attributes
  int height = 0;
  std::int64_t duration = 0;  // of angle 1's cells, 90 kHz ticks
};

// The cells `angle` plays: every cell outside an angle block, and that angle's of each block.
std::vector<Cell> played_cells(const Title& title, int angle);

// An IFO's playback time (BCD hours, minutes, seconds, frames; the frame rate in the top two
// bits of the frames byte: 1 is 25, 3 is 30000/1001) in 90 kHz ticks; 0 for digits that are
// not BCD.
std::int64_t playback_ticks(std::uint8_t hour, std::uint8_t minute, std::uint8_t second,
                            std::uint8_t frame_u);

// A palette entry as the PGC stores it, 0x00YYCrCb, in RGB (ITU-R BT.601, full range), 0xRRGGBB.
std::uint32_t palette_rgb(std::uint32_t ycrcb);

// What the tool reads of a navigation pack (a sector: pack header, system header, the PCI
// packet at byte 38, the DSI packet at byte 1024, each private stream 2 with its substream
// byte 0 or 1 first):
//
//   PCI  byte 45 + 12  vobu_s_ptm(32)      the VOBU's first presentation time
//            + 16      vobu_e_ptm(32)      the time its last picture ends
//   DSI  byte 1031 + 4 nv_pck_lbn(32)      the pack's own sector
//            + 8       vobu_ea(32)         the VOBU's last sector, from the pack
//            + 32      category(16)        interleaved-unit bits
//            + 38      ilvu_sa(32)         the angle's next interleaved unit, from the pack
struct NavPack {
  std::uint32_t vobu_start_ptm = 0;
  std::uint32_t vobu_end_ptm = 0;
  std::uint32_t sector = 0;
  std::uint32_t vobu_ea = 0;
  std::uint16_t category = 0;
  std::uint32_t ilvu_sa = 0;
};
// The fields of `sector` (2048 bytes) when it is a navigation pack; none otherwise.
std::optional<NavPack> read_nav_pack(const std::uint8_t* sector);

// Where the next VOBU of the same angle begins, after the one whose navigation pack lies at
// `sector`, by that pack's DSI fields: `vobu_ea` (the VOBU's last sector, from the pack),
// `category` (bit 14: the VOBU lies in an interleaved unit; bit 12: it is the unit's last) and
// `ilvu_sa` (the angle's next unit, from the pack). None at the end of `last_sector`, or
// where the fields point back or nowhere.
std::optional<std::uint32_t> next_vobu(std::uint32_t sector, std::uint32_t vobu_ea,
                                       std::uint16_t category, std::uint32_t ilvu_sa,
                                       std::uint32_t last_sector);

}  // namespace dvd
