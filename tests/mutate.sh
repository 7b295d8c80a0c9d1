#!/usr/bin/env bash
# Plants the faults listed in tests/mutants.txt into src/, one at a time, and runs the whole
# suite on each: a fault that survives shows a gap in the tests.
#
# Usage: tests/mutate.sh [-j SLOTS] [LINE...]
#   LINE: line numbers of tests/mutants.txt to run (default: every fault in it).
#   -j:   faults run at the same time (default 4), each in its own copy of the tree.
# A line of tests/mutants.txt is FILE<TAB>ORIGINAL<TAB>REPLACEMENT<TAB>what it does, where
# ORIGINAL must occur exactly once in FILE (else the line is reported as stale); lines that
# start with '#' and empty lines are skipped.
#
# The working tree is never edited: each slot is a copy under build-mutate/ with its own
# Release build, kept between runs so that every build is incremental. Each fault is planted
# into the working tree's file as it is when the fault's turn comes: while you go on editing
# src/, run it from a clone of your last commit instead. Each fault's build
# and test output is in build-mutate/logs/LINE.log.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
list=$root/tests/mutants.txt
scratch=$root/build-mutate
slots=4
while getopts j: opt; do
  case $opt in
    j) slots=$OPTARG ;;
    *) echo "usage: $0 [-j SLOTS] [LINE...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
jobs=$(($(nproc) / slots))
[ "$jobs" -ge 1 ] || jobs=1
if [ $# -gt 0 ]; then numbers=("$@"); else mapfile -t numbers < <(grep -nvE '^(#|$)' "$list" | cut -d: -f1); fi
mkdir -p "$scratch/logs"
: >"$scratch/results.txt"

# prepare SLOT: brings the slot's copy up to the working tree (copying only the files that
# differ, so that the build stays incremental), builds it and checks the real code passes.
prepare() {
  local slot=$scratch/slot$1 f
  (cd "$root" && git ls-files -co --exclude-standard) | while IFS= read -r f; do
    [ -f "$root/$f" ] || continue
    cmp -s "$root/$f" "$slot/tree/$f" || { mkdir -p "$(dirname "$slot/tree/$f")" && cp "$root/$f" "$slot/tree/$f"; }
  done
  [ -f "$slot/build/build.ninja" ] ||
    cmake -S "$slot/tree" -B "$slot/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >"$slot/configure.log" 2>&1
  { cmake --build "$slot/build" && ctest --test-dir "$slot/build" -j "$jobs" --timeout 120; } >"$slot/baseline.log" 2>&1 ||
    { echo "slot $1: the unchanged tree does not build or pass, see $slot/baseline.log" >&2; return 1; }
}

# run_one SLOT LINE: plants the fault of LINE in the slot's copy, builds, tests, restores.
run_one() {
  local slot=$scratch/slot$1 n=$2 line file orig repl what src rest result log=$scratch/logs/$2.log
  line=$(sed -n "${n}p" "$list")
  file=$(cut -f1 <<<"$line") orig=$(cut -f2 <<<"$line") repl=$(cut -f3 <<<"$line") what=$(cut -f4- <<<"$line")
  if [ -f "$root/$file" ]; then src=$(cat "$root/$file"; printf x); src=${src%x}; else src=; fi
  rest=${src#*"$orig"}
  if [ -z "$orig" ] || [ "$rest" = "$src" ] || [[ $rest == *"$orig"* ]]; then
    result=stale
  else
    printf '%s' "${src%%"$orig"*}$repl$rest" >"$slot/tree/$file"
    if ! cmake --build "$slot/build" >"$log" 2>&1; then
      result="does not build"
    # The tests' own time limits are long; a fault that makes one hang is stopped sooner.
    elif timeout 300 ctest --test-dir "$slot/build" -j "$jobs" --timeout 120 --stop-on-failure --output-on-failure >>"$log" 2>&1; then
      result=SURVIVED
    else
      result=$(sed -n 's/.*Test *#[0-9]*: \([^ ]*\) .*\*\*\*.*/\1/p' "$log" | head -n 1)
      result="caught (${result:-time-out})"
    fi
    cp "$root/$file" "$slot/tree/$file"  # the next build puts the real code back
  fi
  printf '%-4s %-45s %s: %s\n' "$n" "$result" "$file" "$what" | tee -a "$scratch/results.txt"
}

for ((k = 0; k < slots; k++)); do prepare "$k" & done
for ((k = 0; k < slots; k++)); do wait -n || exit 1; done
for ((k = 0; k < slots; k++)); do
  (for ((i = k; i < ${#numbers[@]}; i += slots)); do run_one "$k" "${numbers[i]}"; done) &
done
wait
for kind in caught SURVIVED "does not build" stale; do
  printf '%s: %s  ' "$kind" "$(grep -c "^[0-9]* *$kind" "$scratch/results.txt")"
done
echo
