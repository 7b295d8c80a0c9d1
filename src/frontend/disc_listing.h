#pragma once

#include <string>

#include "common/console.h"
#include "dvd/disc.h"
#include "dvd/title.h"

// What --list prints of a DVD without --title: its titles, their chapters, angles and cells,
// their streams and languages, as the IFO files tell them.

// "title 1: title set 1, PGC 1, 0:01:02.040, 3 chapters, 1 angle, 4 cells" and the lines of
// its chapters and streams, for each title; a title the IFOs do not describe says why.
void print_disc_text(Console& out, const std::string& name, const dvd::Disc& disc);

// The same as one JSON object: {"schema", "input", "format": "dvd", "titles": [...]}.
void print_disc_json(Console& out, const std::string& name, const dvd::Disc& disc);

// A time in 90 kHz ticks as H:MM:SS.mmm.
std::string clock_text(std::int64_t ticks);
