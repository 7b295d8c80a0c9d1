#pragma once

#include <cstdio>
#include <cstdlib>

// Aborts (a finding, for libFuzzer) with `what` when an invariant does not hold.
inline void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}
