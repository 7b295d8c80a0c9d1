#pragma once

// What the command line asked for. Set once by the option parser, only read afterwards.
struct RunSettings {
  // Trace detail on standard output: >= 1 system headers, >= 2 also pack headers and
  // packets. Zero and negative values trace nothing.
  int verbose_level = 0;
  // When set, neither progress characters nor unexpected start-code notes are written.
  // Warnings and fatal messages are not affected.
  bool quiet = false;
};
