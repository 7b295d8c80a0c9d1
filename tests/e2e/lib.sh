# Shared by the end-to-end scripts: a count of passed and failed checks.
passed=0
failed=0
fail() {
  echo "FAIL: $1"
  failed=$((failed + 1))
}
pass() { passed=$((passed + 1)); }
# use_tool BIN: the tool the script runs, as $bin: a stand-in that keeps every JSON listing it
# prints, for finish to hold against the listing's schema.
e2e_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
use_tool() {
  export KAVOTRIN_TAP_REAL
  KAVOTRIN_TAP_REAL=$(realpath "$1")
  export KAVOTRIN_TAP_DIR
  KAVOTRIN_TAP_DIR=$(mktemp -d)
  bin=$e2e_dir/listing_tap.sh
}
# The Python that has jsonschema (Debian's python3-jsonschema), or none.
schema_python() {
  local p
  for p in python3 /usr/bin/python3; do
    if "$p" -c 'import jsonschema' 2>/dev/null; then
      echo "$p"
      return
    fi
  done
}
# Every JSON listing the tool printed, against doc/listing.schema.json.
check_listings() {
  [ -n "${KAVOTRIN_TAP_DIR:-}" ] || return 0
  local listings python report
  listings=$(find "$KAVOTRIN_TAP_DIR" -name 'listing-*' -size +0 | sort)
  if [ -n "$listings" ]; then
    python=$(schema_python)
    if [ -z "$python" ]; then
      fail "the listings' schema: no python3 with jsonschema"
    elif report=$(xargs "$python" "$e2e_dir/check_listings.py" "$e2e_dir/../../doc/listing.schema.json" <<<"$listings"); then
      pass
      echo "$(wc -l <<<"$listings") JSON listings hold to doc/listing.schema.json"
    else
      fail "JSON listings against doc/listing.schema.json:"$'\n'"$report"
    fi
  fi
  rm -rf "$KAVOTRIN_TAP_DIR"
}
# Prints the closing line and returns the status of the whole script.
finish() {
  check_listings
  echo "$passed passed, $failed failed"
  [ "$failed" = 0 ]
}

# The muxer scripts' helpers.
ff() { ffmpeg -nostdin -v error -y "$@"; }
# same NAME A B: the two files are equal.
same() { cmp -s "$2" "$3" && pass || fail "$1: $2 and $3 differ"; }
# is NAME GOT EXPECTED
is() { [ "$2" = "$3" ] && pass || fail "$1: got '$2', expected '$3'"; }
# run FILE ARGS...: the tool ($bin) with ARGS, standard output into FILE.out, error output into
# FILE.err, status into $status.
run() {
  local out=$1
  shift
  status=0
  "$bin" "$@" >"$out.out" 2>"$out.err" || status=$?
}
# quietly NAME FILE: the last run succeeded and said nothing on standard error.
quietly() {
  [ "$status" = 0 ] && [ ! -s "$2.err" ] && pass ||
    fail "$1: status $status, $(head -c 300 "$2.err")"
}
