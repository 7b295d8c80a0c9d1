#!/usr/bin/env bash
# Line and branch coverage of src/ under the whole suite (unit tests and the end-to-end runs
# of the executable), with clang's source-based coverage. Prints llvm-cov's report; with
# --show FILE it also prints FILE line by line with the counts, to find what is not reached.
# Usage: tests/coverage.sh [--show src/PATH]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-cov
flags="-fprofile-instr-generate -fcoverage-mapping"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" >/dev/null
cmake --build "$build" >/dev/null
rm -rf "$build/profiles"
mkdir -p "$build/profiles"
LLVM_PROFILE_FILE="$build/profiles/%p-%m.profraw" ctest --test-dir "$build" -j "$(nproc)" >/dev/null
llvm-profdata merge -sparse "$build"/profiles/*.profraw -o "$build/suite.profdata"
objects=("$build/tests/kavotrin_tests" -object "$build/kavotrin")
llvm-cov report "${objects[@]}" -instr-profile="$build/suite.profdata" "$root/src"
if [ "${1:-}" = --show ]; then
  llvm-cov show "${objects[@]}" -instr-profile="$build/suite.profdata" -show-branches=count "$root/$2"
fi
