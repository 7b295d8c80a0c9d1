#!/usr/bin/env bash
# Builds the Debian package and the install tree from BUILD_DIR, unpacks the package into a
# temporary root, and runs the installed binary as a user would: the usage text, and a split
# of the sample that must give back its elementary streams. Lints the manual page.
# Usage: tests/package_test.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "-- manual page lint (groff -ww -z)"
lint=$(groff -ww -z -man "$build/kavotrin.1" 2>&1)
[ -z "$lint" ] || { echo "$lint"; exit 1; }
lint=$(MANWIDTH=80 man --warnings -l "$build/kavotrin.1" 2>&1 >/dev/null)
[ -z "$lint" ] || { echo "$lint"; exit 1; }

echo "-- cmake --install into a prefix"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
test -x "$work/prefix/bin/kavotrin"
test -f "$work/prefix/share/man/man1/kavotrin.1"
grep -q 'kavotrin 0.1' "$work/prefix/share/man/man1/kavotrin.1"
test -f "$work/prefix/lib/libkavotrin.a"
test -f "$work/prefix/include/kavotrin/kavotrin.h"

echo "-- cpack -G DEB"
(cd "$build" && cpack -G DEB >/dev/null 2>&1)
deb=$build/kavotrin_0.1_amd64.deb
test "$(dpkg-deb -f "$deb" Package)" = kavotrin
test "$(dpkg-deb -f "$deb" Version)" = 0.1
test "$(dpkg-deb -f "$deb" Section)" = video
dpkg-deb -f "$deb" Depends | grep -q 'libc6'
dpkg-deb -x "$deb" "$work/root"
installed=$work/root/usr/bin/kavotrin
test -f "$work/root/usr/share/man/man1/kavotrin.1"
test -f "$work/root/usr/include/kavotrin/kavotrin.h"
test -f "$work/root/usr/lib/pkgconfig/kavotrin.pc"

echo "-- the installed binary"
"$installed" >"$work/usage.txt"
grep -q '^Usage:   KAVOTRIN {options} systemin.mpg videoout.mpg audioout.mp2$' "$work/usage.txt"
grep -q '^KAVOTRIN V0.1, 93/10/28, MPEG File Splitter ' "$work/usage.txt"
"$installed" -q "$root/samples/sample.mpg" "$work/v.m1v" "$work/a.mp2"
cmp "$work/v.m1v" "$root/samples/sample.m1v"
cmp "$work/a.mp2" "$root/samples/sample.mp2"
echo "package: all checks passed"
