#!/usr/bin/env bash
# A scheduled update with a small log against reading the same database:
# `hashbase-cli update DB LOG` of a fresh copy of DB and `hashbase-cli count
# DB`, in turn, ROUNDS times (default 5); prints the medians of wall and CPU
# time (user + system), the update's time as a ratio of the count's, and the
# largest peak resident memory of each against the database file's size, with
# the load average of every round.
#
#   bench/cron-update.sh BUILD DB LOG [ROUNDS]
set -euo pipefail
cli=$(realpath "$1")/hashbase-cli db=$(realpath "$2") log=$(realpath "$3") rounds=${4:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
codepage=(--codepage windows-1251)

cat "$db" "$log" >/dev/null # the page cache, warm for both
for ((r = 1; r <= rounds; r++)); do
  /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$cli" "${codepage[@]}" count "$db" >/dev/null
  echo "$(cat "$work/time") $(cut -d' ' -f1 /proc/loadavg)" >>"$work/count"
  cp "$db" "$work/db.txt"
  /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$cli" "${codepage[@]}" update "$work/db.txt" "$log" >/dev/null
  echo "$(cat "$work/time") $(cut -d' ' -f1 /proc/loadavg)" >>"$work/update"
done

python3 - "$work/count" "$work/update" "$(stat -c %s "$db")" <<'PY'
import statistics, sys
size = int(sys.argv[3])
figures = {}
for name, path in (("count", sys.argv[1]), ("update", sys.argv[2])):
    rows = [line.split() for line in open(path)]
    wall = statistics.median(float(r[0]) for r in rows)
    cpu = statistics.median(float(r[1]) + float(r[2]) for r in rows)
    peak = max(int(r[3]) for r in rows) * 1024
    figures[name] = (wall, cpu)
    print(f"{name:6} wall {wall:.3f} s  CPU {cpu:.3f} s  peak {peak / 2**20:.0f} MiB = "
          f"{peak / size:.2f}x the file  load {' '.join(r[4] for r in rows)}")
(cw, cc), (uw, uc) = figures["count"], figures["update"]
print(f"update / count: {uw / cw:.2f}x wall, {uc / cc:.2f}x CPU (medians of {len(rows)} alternated rounds)")
PY
