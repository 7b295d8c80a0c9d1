#include "dvd/disc.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>

#include "common/fatal_error.h"
#include "dvd/ifo.h"

namespace dvd {

bool discs_supported() { return true; }

namespace {

constexpr std::size_t kSector = DVD_VIDEO_LB_LEN;

// libdvdread's own messages stay out of the run's: what fails is said by the tool.
void quiet_log(void*, dvd_logger_level_t, const char*, va_list) {}
const dvd_logger_cb kQuiet = {quiet_log};

// Whether the sector's PES packet is scrambled (CSS sets PES_scrambling_control in every
// packet it scrambles): a pack header without stuffing, then a PES packet with MPEG-2 flags.
bool scrambled(const std::uint8_t* s) {
  if (s[0] != 0 || s[1] != 0 || s[2] != 1 || s[3] != 0xBA || (s[4] >> 6) != 1 || (s[13] & 7) != 0) {
    return false;
  }
  if (s[14] != 0 || s[15] != 0 || s[16] != 1 || s[17] < 0xBD || s[17] == 0xBE || s[17] == 0xBF) {
    return false;
  }
  return (s[20] & 0xC0) == 0x80 && (s[20] & 0x30) != 0;
}

class LibTitleReader final : public TitleReader {
 public:
  LibTitleReader(dvd_file_t* file, std::vector<Cell> cells, int title, std::string name)
      : file_(file), cells_(std::move(cells)), title_(title), name_(std::move(name)) {
    for (const Cell& c : cells_) span_ += (std::uint64_t{c.last_sector} - c.first_sector + 1) * kSector;
  }
  ~LibTitleReader() override { DVDCloseFile(file_); }

  std::size_t read(std::uint8_t* dst, std::size_t capacity) override {
    std::size_t got = 0;
    while (capacity - got >= kSector) {
      if (left_ == 0 && !advance()) break;
      const std::size_t count = std::min<std::size_t>(left_, (capacity - got) / kSector);
      const ssize_t n = DVDReadBlocks(file_, static_cast<int>(next_), count, dst + got);
      if (n <= 0) {
        fatal_error(format_message("Can't read title %d of %s: sector %u of its title set "
                                   "cannot be read\n",
                                   title_, name_.c_str(), next_));
      }
      const std::size_t sectors = static_cast<std::size_t>(n);
      for (std::size_t k = 0; k < sectors; ++k) {
        const std::uint8_t* sector = dst + got + k * kSector;
        if (scrambled(sector)) {
          fatal_error(format_message(
              "Title %d of %s is scrambled (CSS): its packs cannot be read without decrypting "
              "them, which kavotrin does not do\n",
              title_, name_.c_str()));
        }
        // Each VOBU begins with its navigation pack: the cell's time as its packs tell it.
        if (sector[3] == 0xBA && sector[41] == 0xBF) {
          if (const std::optional<NavPack> nav = read_nav_pack(sector)) {
            CellStart& cell = starts_.back();
            if (!cell.vobu_start_ptm) cell.vobu_start_ptm = nav->vobu_start_ptm;
            cell.vobu_end_ptm = nav->vobu_end_ptm;
          }
        }
      }
      got += sectors * kSector;
      delivered_ += sectors * kSector;
      next_ += static_cast<std::uint32_t>(sectors);
      left_ -= sectors;
    }
    return got;
  }

  const std::vector<CellStart>& cell_starts() const override { return starts_; }
  std::uint64_t span_bytes() const override { return span_; }

 private:
  // The next run of sectors to read: the rest of the cell, or the next VOBU of an
  // interleaved one; false at the title's end.
  bool advance() {
    if (in_cell_ && cells_[cell_].interleaved) {
      if (const std::optional<std::uint32_t> next = following_vobu()) {
        start_vobu(*next);
        return true;
      }
    }
    in_cell_ = false;
    if (started_) ++cell_;
    started_ = true;
    if (cell_ >= cells_.size()) return false;
    const Cell& c = cells_[cell_];
    in_cell_ = true;
    starts_.push_back({cell_, delivered_, std::nullopt, std::nullopt});
    if (c.interleaved) {
      start_vobu(c.first_sector);
    } else {
      next_ = c.first_sector;
      left_ = std::uint64_t{c.last_sector} - c.first_sector + 1;
    }
    return true;
  }

  // An interleaved cell's VOBU at `sector`: its navigation pack says how long it is and
  // where the angle goes on. One that is no navigation pack is read on to the cell's end.
  void start_vobu(std::uint32_t sector) {
    const Cell& c = cells_[cell_];
    next_ = sector;
    nav_.reset();
    std::uint8_t pack[kSector];
    if (DVDReadBlocks(file_, static_cast<int>(sector), 1, pack) == 1) nav_ = read_nav_pack(pack);
    const std::uint64_t end = nav_ ? std::min<std::uint64_t>(std::uint64_t{sector} + nav_->vobu_ea,
                                                             c.last_sector)
                                   : c.last_sector;
    left_ = end - sector + 1;
    vobu_ = sector;
  }

  std::optional<std::uint32_t> following_vobu() const {
    if (!nav_) return std::nullopt;
    return next_vobu(vobu_, nav_->vobu_ea, nav_->category, nav_->ilvu_sa, cells_[cell_].last_sector);
  }

  dvd_file_t* file_;
  std::vector<Cell> cells_;
  int title_;
  std::string name_;
  std::size_t cell_ = 0;
  bool started_ = false;
  bool in_cell_ = false;
  std::uint32_t next_ = 0;   // the next sector to read
  std::uint64_t left_ = 0;   // sectors left in the run
  std::uint32_t vobu_ = 0;   // an interleaved cell's VOBU under way
  std::optional<NavPack> nav_;
  std::uint64_t delivered_ = 0;
  std::uint64_t span_ = 0;
  std::vector<CellStart> starts_;
};

class LibDisc final : public Disc {
 public:
  LibDisc(dvd_reader_t* dvd, ifo_handle_t* vmg) : dvd_(dvd), vmg_(vmg) {
    const int count = vmg_->tt_srpt != nullptr ? vmg_->tt_srpt->nr_of_srpts : 0;
    // The title sets the disc says it has: those ifo_files_survived read.
    const int sets = vmg_->vmgi_mat != nullptr ? vmg_->vmgi_mat->vmg_nr_of_title_sets : 0;
    for (int n = 1; n <= count; ++n) {
      const int set = vmg_->tt_srpt->title != nullptr ? vmg_->tt_srpt->title[n - 1].title_set_nr : 0;
      ifo_handle_t* vts = nullptr;
      if (set >= 1 && set <= std::min(sets, 99)) {
        if (static_cast<int>(vts_.size()) <= set) vts_.resize(static_cast<std::size_t>(set) + 1, nullptr);
        if (vts_[static_cast<std::size_t>(set)] == nullptr) vts_[static_cast<std::size_t>(set)] = ifoOpen(dvd_, set);
        vts = vts_[static_cast<std::size_t>(set)];
      }
      Entry e;
      e.title = describe_title(*vmg_, n, vts, e.why);
      titles_.push_back(std::move(e));
    }
  }
  ~LibDisc() override {
    for (ifo_handle_t* v : vts_) {
      if (v != nullptr) ifoClose(v);
    }
    ifoClose(vmg_);
    DVDClose(dvd_);
  }

  const std::vector<Entry>& titles() const override { return titles_; }

  std::unique_ptr<TitleReader> read(const Title& title, int angle, const std::string& name,
                                    std::string& error) override {
    dvd_file_t* file = DVDOpenFile(dvd_, title.title_set, DVD_READ_TITLE_VOBS);
    if (file == nullptr) {
      error = format_message("the VOB files of its title set %d cannot be opened", title.title_set);
      return nullptr;
    }
    return std::make_unique<LibTitleReader>(file, played_cells(title, angle), title.number, name);
  }

 private:
  dvd_reader_t* dvd_;
  ifo_handle_t* vmg_;
  std::vector<ifo_handle_t*> vts_;
  std::vector<Entry> titles_;
};

}  // namespace

namespace {

// Whether libdvdread reads the disc's IFO files and comes back: its parser has been seen to
// crash on damaged ones (a table cut short is freed twice), so it reads them first in a child
// process, whose end tells.
bool ifo_files_survived(const std::string& path) {
  const pid_t child = ::fork();
  if (child < 0) return true;  // no child: the parser is trusted
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDERR_FILENO);
    dvd_reader_t* dvd = DVDOpen2(nullptr, &kQuiet, path.c_str());
    if (dvd != nullptr) {
      if (ifo_handle_t* vmg = ifoOpen(dvd, 0)) {
        const int sets = vmg->vmgi_mat != nullptr ? vmg->vmgi_mat->vmg_nr_of_title_sets : 0;
        for (int n = 1; n <= sets && n <= 99; ++n) {
          if (ifo_handle_t* vts = ifoOpen(dvd, n)) ifoClose(vts);
        }
        ifoClose(vmg);
      }
      DVDClose(dvd);
    }
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::unique_ptr<Disc> Disc::open(const std::string& path, std::string& error) {
  if (!ifo_files_survived(path)) {
    error = "its IFO files are damaged: libdvdread fails on them";
    return nullptr;
  }
  // libdvdread takes the folder that holds VIDEO_TS, or the VIDEO_TS folder, or an image.
  dvd_reader_t* dvd = DVDOpen2(nullptr, &kQuiet, path.c_str());
  if (dvd == nullptr) {
    error = "libdvdread cannot open it as a DVD";
    return nullptr;
  }
  ifo_handle_t* vmg = ifoOpen(dvd, 0);
  if (vmg == nullptr || vmg->tt_srpt == nullptr) {
    if (vmg != nullptr) ifoClose(vmg);
    DVDClose(dvd);
    error = "its VIDEO_TS.IFO (and VIDEO_TS.BUP) cannot be read";
    return nullptr;
  }
  return std::make_unique<LibDisc>(dvd, vmg);
}

}  // namespace dvd
