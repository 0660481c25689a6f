#!/usr/bin/env bash
# hashbase-cli under system calls that fail (a library loaded with
# LD_PRELOAD): every failure ends in exit 1 and a message that names the file
# that failed, the database keeps its bytes and nothing is left beside it. A
# file system without file locks still lets one writer at a time through.
# $1 is the build folder.
set -uo pipefail
source "$(dirname "$0")/testlib.sh"
cli="$1/hashbase-cli"
faults="$1/libhashbase_faults.so"
[[ -f $faults ]] || { echo "skipped: no $faults"; exit 77; }
if ldd "$cli" | grep 'libasan\|libtsan' >/dev/null; then
  echo "skipped: a sanitizer's runtime must be loaded first"
  exit 77
fi

mkdir -p "$work/db" "$work/logs"
session() { printf 'session id 1 (name: %s), hash: %s, ip: %s\r\n' "$@"; }
{ session ann 0123456789abcdef0123456789abcdef 1.1.1.1; } >"$work/logs/1.log"
{ session bob fedcba9876543210fedcba9876543210 2.2.2.2; } >"$work/logs/2.log"
db="$work/db/db.txt"
"$cli" create "$db" "$work/logs/1.log" >/dev/null || failed "create"
good=$(md5sum <"$db")
other="$work/other.txt"
cp "$db" "$other"

# CALL:ERROR[:N]  the part of the path that the fault is limited to  the file the message must name
while read -r fault where names; do
  [[ -z $fault || $fault == \#* ]] && continue
  [[ $names == lock ]] && names="$db.lock"
  [[ $names == db ]] && names="$db"
  [[ $names == log ]] && names="$work/logs/2.log"
  for command in update merge; do
    [[ $command == merge && $names == "$work/logs/2.log" ]] && continue
    if [[ $command == update ]]; then args=(update "$db" "$work/logs/2.log"); else args=(merge "$db" "$db" "$other"); fi
    HASHBASE_FAULT=$fault HASHBASE_FAULT_PATH=$where LD_PRELOAD=$faults "$cli" --lock-wait 1 "${args[@]}" \
      >"$work/out" 2>"$work/err"
    status=$?
    [[ $status == 1 ]] || failed "$command with $fault on $where: exit $status, $(cat "$work/err")"
    grep -qF "\"$names\"" "$work/err" || failed "$command with $fault on $where: the message does not name $names: $(cat "$work/err")"
    [[ $(md5sum <"$db") == "$good" ]] || failed "$command with $fault on $where changed the database"
    [[ $(ls -A "$work/db") == db.txt ]] || failed "$command with $fault on $where left $(ls -A "$work/db")"
    [[ $(wc -l <"$work/err") == 1 ]] || failed "$command with $fault on $where: more than one line: $(cat "$work/err")"
  done
done <<'CASES'
open:EACCES     /db/.db.txt.tmp-  db
open:EMFILE     /db/.db.txt.tmp-  db
open:EIO        /logs/2.log       log
read:EIO        /logs/2.log       log
read:EIO        /db/db.txt        db
write:ENOSPC    /db/.db.txt.tmp-  db
write:EDQUOT    /db/.db.txt.tmp-  db
write:EIO       /db/.db.txt.tmp-  db
fsync:EIO       /db/.db.txt.tmp-  db
rename:EIO      /db/              db
open:EROFS      /db/db.txt.lock   lock
open:EACCES     /db/db.txt.lock   lock
flock:EIO       /db/db.txt.lock   lock
flock:EBADF     /db/db.txt.lock   lock
flock:EINVAL    /db/db.txt.lock   lock
CASES

# Interrupted and short writes are carried on, not failures.
for fault in write:EINTR:1 write:short:1 read:EINTR:1; do
  cp "$db" "$work/copy.txt"
  HASHBASE_FAULT=$fault HASHBASE_FAULT_PATH=/ LD_PRELOAD=$faults "$cli" update "$work/copy.txt" "$work/logs/2.log" \
    >/dev/null 2>"$work/err" || failed "update with $fault: $(cat "$work/err")"
  [[ $("$cli" count "$work/copy.txt") == "В базе содержится 2 хешей и 2 ников" ]] ||
    failed "update with $fault wrote $(cat -A "$work/copy.txt")"
done

# No file locks (ENOLCK, EOPNOTSUPP, ENOSYS from flock): a lock file stands
# in, with a one-line notice, and is gone afterwards.
for error in ENOLCK EOPNOTSUPP ENOSYS; do
  cp "$db" "$work/copy.txt"
  HASHBASE_FAULT=flock:$error LD_PRELOAD=$faults "$cli" update "$work/copy.txt" "$work/logs/2.log" \
    >/dev/null 2>"$work/err" || failed "update without file locks ($error): $(cat "$work/err")"
  [[ $(cat "$work/err") == "hashbase-cli: \"$work/copy.txt.lock\" cannot be locked on this file system; a lock file created for this run stands in" ]] ||
    failed "no notice of the lock file ($error): $(cat "$work/err")"
  [[ -e $work/copy.txt.lock ]] && failed "the lock file stayed ($error)"
done

# Writers racing where flock does not work keep everyone's records.
for k in 3 4 5 6; do
  for i in $(seq 200); do session "p${k}_$i" "$(printf '%08x%024x' "$k" "$i")" "10.0.$k.$((i % 250))"; done >"$work/logs/$k.log"
done
for round in 1 2 3; do
  cp "$db" "$work/race.txt"
  for k in 3 4 5 6; do
    HASHBASE_FAULT=flock:ENOLCK LD_PRELOAD=$faults "$cli" update "$work/race.txt" "$work/logs/$k.log" >/dev/null 2>&1 &
  done
  wait
  [[ $("$cli" count "$work/race.txt") == "В базе содержится 801 хешей и 801 ников" ]] ||
    failed "round $round without file locks: $("$cli" count "$work/race.txt")"
done

# A lock file whose process is gone from this machine does not block; one of
# another machine does, and the message names it.
sh -c 'exit 0' &
gone=$!
wait $gone
printf '%s %s\n' "$(hostname)" "$gone" >"$work/copy.txt.lock"
HASHBASE_FAULT=flock:ENOLCK LD_PRELOAD=$faults "$cli" --lock-wait 2 update "$work/copy.txt" "$work/logs/2.log" \
  >/dev/null 2>"$work/err" || failed "a stale lock file blocked: $(cat "$work/err")"
[[ -e $work/copy.txt.lock ]] && failed "the stale lock file stayed"
printf 'elsewhere.example 4242\n' >"$work/copy.txt.lock"
HASHBASE_FAULT=flock:ENOLCK LD_PRELOAD=$faults "$cli" --lock-wait 0.3 update "$work/copy.txt" "$work/logs/2.log" \
  >/dev/null 2>"$work/err"
[[ $? == 1 ]] || failed "another machine's lock file was taken over"
grep -q "gave up after 0.[0-9] s (lock file \"$work/copy.txt.lock\" held by process 4242 on elsewhere.example)$" "$work/err" ||
  failed "the give-up message does not name the lock file: $(cat "$work/err")"
rm -f "$work/copy.txt.lock"

exit $((failures > 0))
