#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds examples/list_streams.cpp against the
# installed tree alone, both ways a program finds it: CMake's find_package(kavotrin) with
# CMAKE_PREFIX_PATH, and pkg-config. Runs both on the sample and on a file that is not there.
# Usage: tests/e2e/library_test.sh BUILD_DIR SOURCE_DIR CXX [LINKER_FLAGS]
set -euo pipefail
build=$(realpath "$1")
root=$(realpath "$2")
cxx=$3
link_flags=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

echo "-- cmake --install into a prefix: the library, its header, its CMake and pkg-config files"
cmake --install "$build" --prefix "$prefix" >/dev/null
test -f "$prefix/include/kavotrin/kavotrin.h"
test -f "$prefix/lib/cmake/kavotrin/kavotrinConfig.cmake"
test -f "$prefix/lib/cmake/kavotrin/kavotrinConfigVersion.cmake"
test -f "$prefix/lib/pkgconfig/kavotrin.pc"
ar t "$prefix/lib/libkavotrin.a" | grep -qx 'kavotrin.cpp.o'
ar t "$prefix/lib/libkavotrin.a" | grep -qx 'program.cpp.o'
# The header stands alone: it names only the standard library's headers.
if grep -n '#include *"' "$prefix/include/kavotrin/kavotrin.h"; then
  echo "the installed header includes a header of the tree"; exit 1
fi
test -x "$prefix/bin/kavotrin"

echo "-- the example, with find_package(kavotrin) and kavotrin::kavotrin"
mkdir "$work/cmake-example"
cp "$root/examples/list_streams.cpp" "$work/cmake-example/"
cat >"$work/cmake-example/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(list_streams LANGUAGES CXX)
find_package(kavotrin 0.1 REQUIRED)
add_executable(list_streams list_streams.cpp)
target_link_libraries(list_streams PRIVATE kavotrin::kavotrin)
CMAKE
cmake -S "$work/cmake-example" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_EXE_LINKER_FLAGS="$link_flags" >"$work/configure.log" ||
  { cat "$work/configure.log"; exit 1; }
cmake --build "$work/cmake-build" >"$work/build.log" || { cat "$work/build.log"; exit 1; }

echo "-- the example, with pkg-config"
flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs kavotrin)
# shellcheck disable=SC2086  # the flags are words
"$cxx" -std=c++20 -Wall -Wextra -Wpedantic -Werror "$root/examples/list_streams.cpp" $flags \
  $link_flags -o "$work/list_streams_pc"

# Each build's run on the sample: e0 and c0 with the sizes of the elementary streams that
# went into it; on a missing file, status 1 and the message.
for program in "$work/cmake-build/list_streams" "$work/list_streams_pc"; do
  echo "-- $(basename "$program") on the sample"
  (cd "$work" && "$program" "$root/samples/sample.mpg" >"$work/out.txt" 2>"$work/err.txt")
  grep -qx "e0 video mpeg1video $(stat -c %s "$root/samples/sample.m1v")" "$work/out.txt"
  grep -qx "c0 audio mp2 $(stat -c %s "$root/samples/sample.mp2")" "$work/out.txt"
  test ! -s "$work/err.txt"
  echo "-- $(basename "$program") on a file that is not there"
  status=0
  "$program" "$work/missing.mpg" >"$work/out.txt" 2>"$work/err.txt" || status=$?
  test "$status" = 1
  test ! -s "$work/out.txt"
  grep -qx "Can't open input file $work/missing.mpg: No such file or directory" "$work/err.txt"
done
echo "library: all checks passed"
