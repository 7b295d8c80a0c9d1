#pragma once

#include <optional>
#include <string>

#include <dvdread/ifo_types.h>

#include "dvd/title.h"

// What the tool reads of libdvdread's parsed IFO files: a title's description from the
// video manager's title table and its title set's tables. Pure over the structures: any
// field may hold anything (a damaged or hand-made disc), and an index that points outside
// its table makes the title undescribed, never a read outside it.
namespace dvd {

// Title `number` (from 1) of the disc: the video manager's title table entry, and in
// `vts` (the IFO of that entry's title set, or null when it could not be read) the title's
// part-of-title table, its PGCs, their cells and programs, the streams' attributes and
// controls, the palette. None, with `why`, when the tables do not describe it.
std::optional<Title> describe_title(const ifo_handle_t& vmg, int number, const ifo_handle_t* vts,
                                    std::string& why);

}  // namespace dvd
