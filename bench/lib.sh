# Shared by the benchmarks: the binary to time and the folder to work in.
#   KAVOTRIN=path   the binary (default: build/kavotrin, built if missing)
#   BENCH_DIR=dir   the folder (default: a new temporary folder, removed at the end)
# Sets $root, $bin and $work, and changes to $work.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=${KAVOTRIN:-$root/build/kavotrin}
if [ ! -x "$bin" ]; then
  cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$root/build" -j >/dev/null
fi
bin=$(realpath "$bin")
if [ -n "${BENCH_DIR:-}" ]; then
  work=$BENCH_DIR
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
cd "$work"

# stats SECONDS...: "min A s  median B s  max C s".
stats() {
  printf '%s\n' "$@" | sort -n |
    awk '{v[NR] = $1} END {printf "min %.3f s  median %.3f s  max %.3f s", v[1], v[int((NR + 1) / 2)], v[NR]}'
}
# median RATIOS...: the median, two decimals.
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {printf "%.2f", v[int((NR + 1) / 2)]}'; }
