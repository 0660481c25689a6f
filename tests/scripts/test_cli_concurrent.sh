#!/usr/bin/env bash
# Several `hashbase-cli update` runs on one database at once keep the records
# of all of them; a run that finds the database locked says so and waits, and
# gives up after --lock-wait. $1 is the build folder.
set -uo pipefail
cli="$1/hashbase-cli"
work=$(mktemp -d)
holder=
trap '[[ -n $holder ]] && kill $holder 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Logs of distinct hashes: log k holds 3000 hashes of its own, a few thousand
# lines each run has to read and group.
make_log() {
  awk -v k="$1" 'BEGIN {
    for (i = 0; i < 3000; i++)
      printf "session id %d (name: p%d_%d), hash: %08x%08x%016x, ip: 10.%d.%d.%d\r\n", i, k, i, k, i, 0, k, i % 250, i % 7
  }' >"$work/$1.log"
}
count() { "$cli" count "$1" | sed 's/^В базе содержится \([0-9]*\) хешей.*/\1/'; }

for k in 1 2 3 4 5; do make_log $k; done
"$cli" create "$work/db.txt" "$work/1.log" >/dev/null || fail "create"

# Hold the lock while the runs start, so that they all wait and then race
# for the database the moment it is free.
hold_lock() {
  flock -o "$work/db.txt.lock" -c "touch '$work/held'; sleep $1" &
  holder=$!
  for _ in $(seq 100); do [[ -e $work/held ]] && break; sleep 0.05; done
  rm -f "$work/held"
}

if command -v flock >/dev/null; then
  hold_lock 1
  pids=()
  for k in 2 3 4 5; do
    "$cli" update "$work/db.txt" "$work/$k.log" >"$work/out.$k" 2>"$work/err.$k" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || fail "an update failed: $(cat "$work"/err.*)"; done
  wait $holder
  holder=
  [[ $(count "$work/db.txt") == 15000 ]] || fail "racing updates kept $(count "$work/db.txt") hashes, not 15000"
  for k in 2 3 4 5; do
    grep -q "Добавлено в базу: 3000 хешей" "$work/out.$k" || fail "update $k: $(cat "$work/out.$k")"
    grep -q "^hashbase-cli: another program is writing \"$work/db.txt\"; waiting up to 120 s$" "$work/err.$k" ||
      fail "update $k did not say it waits: $(cat "$work/err.$k")"
  done

  # A limit shorter than the other writer's hold: a clear message, nothing written.
  before=$(md5sum <"$work/db.txt")
  hold_lock 3
  "$cli" --lock-wait 0.5 update "$work/db.txt" "$work/1.log" >"$work/out" 2>"$work/err"
  [[ $? == 1 ]] || fail "a run that gave up must fail"
  grep -q "^Database file \"$work/db.txt\" is being written by another program; gave up after [0-9.]* s$" "$work/err" ||
    fail "no give-up message: $(cat "$work/err")"
  [[ $(md5sum <"$work/db.txt") == "$before" ]] || fail "a run that gave up changed the database"
  kill $holder 2>/dev/null
  wait $holder 2>/dev/null
  holder=
  "$cli" update "$work/db.txt" "$work/1.log" >/dev/null || fail "an update after the other writer ended"
fi

# Without anyone holding the lock, runs started together still keep
# everything, also when each names the database another way: its path, a
# symbolic link, a linked folder, a path through "..".
mkdir "$work/sub"
ln -s "$work" "$work/sub/folder-link"
for round in 1 2 3; do
  "$cli" create "$work/r$round.txt" "$work/1.log" >/dev/null
  ln -s "r$round.txt" "$work/link$round.txt"
  names=("$work/r$round.txt" "$work/link$round.txt" "$work/sub/folder-link/r$round.txt" "$work/sub/../r$round.txt")
  for k in 2 3 4 5; do "$cli" update "${names[k - 2]}" "$work/$k.log" >/dev/null 2>&1 & done
  wait
  [[ -L $work/link$round.txt ]] || fail "round $round: the link was replaced by a file"
  [[ $(count "$work/r$round.txt") == 15000 ]] || fail "round $round kept $(count "$work/r$round.txt") hashes"
done

"$cli" --lock-wait soon count "$work/db.txt" >/dev/null 2>&1
[[ $? == 2 ]] || fail "--lock-wait takes only a number of seconds"
ls -a "$work" | grep '\.lock$' >/dev/null && fail "a lock file stayed behind: $(ls -a "$work")"

exit $((failures > 0))
