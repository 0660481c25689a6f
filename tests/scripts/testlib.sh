# Sourced by the shell tests: a scratch folder $work (removed at exit), a
# failure count, and expect(). A script ends with: exit $((failures > 0))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# expect NAME STATUS STDOUT STDERR -- COMMAND...
expect() {
  local name=$1 status=$2 out=$3 err=$4
  shift 5
  local got_out got_err got_status
  got_out=$("$@" 2>"$work/stderr")
  got_status=$?
  got_err=$(cat "$work/stderr")
  if [[ $got_status != "$status" || $got_out != "$out" || $got_err != "$err" ]]; then
    echo "FAIL $name: status $got_status, stdout [$got_out], stderr [$got_err]"
    echo "     wanted status $status, stdout [$out], stderr [$err]"
    failures=$((failures + 1))
  fi
}

# failed WHAT: counts a failed check and says which.
failed() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
