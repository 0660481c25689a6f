#!/usr/bin/env bash
# update and merge killed with SIGKILL at random moments, for about half a
# minute: the database always holds its old bytes or the new ones, reads
# back, and the next run neither waits on the dead run's lock nor leaves
# anything of it behind. $1 is the build folder.
set -uo pipefail
source "$(dirname "$0")/testlib.sh"
cli="$1/hashbase-cli"
budget=${HASHBASE_KILL_SECONDS:-30}

mkdir -p "$work/db"
# Logs big enough that a run takes a while: 60,000 distinct records each.
for k in 1 2 3 4; do
  awk -v k="$k" 'BEGIN {
    for (i = 0; i < 60000; i++)
      printf "12:00:01 session id %d (name: p%d_%d), hash: %08x%08x%016x, ip: 10.%d.%d.%d\r\n", i, k, i, k, i, 0, k, i % 250, i % 7
  }' >"$work/$k.log"
done
db="$work/db/db.txt"
"$cli" create "$db" "$work/1.log" >/dev/null || failed "create"
"$cli" create "$work/other.txt" "$work/2.log" >/dev/null || failed "create"

kills=0
round=0
start=$SECONDS
while ((SECONDS - start < budget)); do
  round=$((round + 1))
  if ((round % 3 == 0)); then
    run=(merge "$db" "$db" "$work/other.txt")
  else
    run=(update "$db" "$work/$((round % 2 + 3)).log")
  fi
  # The bytes a finished run writes, from a copy.
  cp "$db" "$work/copy.txt"
  "$cli" "${run[0]}" "$work/copy.txt" "${run[@]:2}" >/dev/null 2>&1 || failed "round $round: ${run[0]} of a copy"
  old=$(md5sum <"$db")
  new=$(md5sum <"$work/copy.txt")

  "$cli" "${run[@]}" >/dev/null 2>&1 &
  pid=$!
  sleep "0.$((RANDOM % 8))$((RANDOM % 10))"
  kill -9 $pid 2>/dev/null && kills=$((kills + 1))
  wait $pid 2>/dev/null
  now=$(md5sum <"$db")
  [[ $now == "$old" || $now == "$new" ]] || { failed "round $round: ${run[*]} killed left other bytes"; break; }
  "$cli" count "$db" >/dev/null || failed "round $round: the database does not read back"
  # The dead run's lock does not hold up the next one, which clears its leftovers.
  "$cli" --lock-wait 1 update "$db" "$work/3.log" >/dev/null 2>"$work/err" ||
    failed "round $round: the next run: $(cat "$work/err")"
  [[ $(ls -A "$work/db") == db.txt ]] || failed "round $round: left $(ls -A "$work/db")"
done
echo "$round rounds, $kills runs killed"
((kills > 0)) || failed "no run was killed"
exit $((failures > 0))
