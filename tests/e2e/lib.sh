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
