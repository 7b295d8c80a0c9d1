# Shared by the end-to-end scripts: a count of passed and failed checks.
passed=0
failed=0
fail() {
  echo "FAIL: $1"
  failed=$((failed + 1))
}
pass() { passed=$((passed + 1)); }
# Prints the closing line and returns the status of the whole script.
finish() {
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
