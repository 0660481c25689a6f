#!/usr/bin/env bash
# The Windows build's update under Wine against the Linux build's, on the
# same database and log: `hashbase-cli update DB LOG` of a fresh copy of DB
# by each build in turn, ROUNDS times (default 3), each on DB as that build
# writes it; the same with an empty log; and ("other") with LOG on DB as the
# other build writes it, the first update after moving a database between
# the systems. All in ru and windows-1251. Prints the medians of wall and CPU time (user + system of the process
# tree; Wine's server runs apart and is not counted), the Windows ÷ Linux
# ratios, the peaks, and the load average of every round. Both builds must
# write the same lines (the order of nicks under a hash may differ: the two
# collators differ), which is checked once.
#
#   bench/wine-update.sh LINUX_BUILD WINDOWS_BUILD DB LOG [ROUNDS]
set -euo pipefail
linux_cli=$(realpath "$1")/hashbase-cli
windows_build=$(realpath "$2")
db=$(realpath "$3") log=$(realpath "$4") rounds=${5:-3}
wine_run=$(cd "$(dirname "$0")/../scripts" && pwd)/wine-run.sh
export HASHBASE_WINE_DIR=$windows_build/wine
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$log" new.log
: >empty.log
options=(--codepage windows-1251 --locale ru)
"$wine_run" cmd /c ver >/dev/null # the Wine server, started and kept

run() { # NAME DB PROGRAM... : times one update of a fresh copy of DB
  local name=$1 from=$2
  shift 2
  cp "$from" db.txt
  /usr/bin/time -f '%e %U %S %M' -o time "$@" >/dev/null
  echo "$(cat time) $(cut -d' ' -f1 /proc/loadavg)" >>"$name"
}
linux=("$linux_cli" "${options[@]}" update db.txt)
windows=("$wine_run" "$windows_build/hashbase-cli.exe" "${options[@]}" update db.txt)
# Each build's own copy of the database, in the order it writes (the two
# collators order nicks differently): what a second update meets.
cp "$db" db.txt && "${linux[@]}" empty.log >/dev/null && mv db.txt linux-db.txt
cp "$db" db.txt && "${windows[@]}" empty.log >/dev/null && mv db.txt windows-db.txt
cat "$db" "$log" linux-db.txt windows-db.txt >/dev/null
for ((r = 1; r <= rounds; r++)); do
  for input in new.log empty.log; do
    run "linux-$input" linux-db.txt "${linux[@]}" "$input"
    [[ $r == 1 && $input == new.log ]] && tr -d '\r' <db.txt | LC_ALL=C sort >linux-lines
    run "windows-$input" windows-db.txt "${windows[@]}" "$input"
    [[ $r == 1 && $input == new.log ]] && tr -d '\r' <db.txt | LC_ALL=C sort >windows-lines
  done
  # The first update of a database the other build wrote: regrouped whole.
  run "linux-other" windows-db.txt "${linux[@]}" new.log
  run "windows-other" linux-db.txt "${windows[@]}" new.log
done
if ! cmp -s linux-lines windows-lines; then
  echo "the two builds wrote different lines" >&2
  exit 1
fi

python3 - "$(stat -c %s "$db")" "$(wc -l <"$db")" <<'PY'
import statistics, sys
size, lines = int(sys.argv[1]), int(sys.argv[2])
print(f"database {lines} lines, {size / 2**20:.1f} MiB")
for log in ("new.log", "empty.log", "other"):
    figures = {}
    for build in ("linux", "windows"):
        rows = [line.split() for line in open(f"{build}-{log}")]
        wall = statistics.median(float(r[0]) for r in rows)
        cpu = statistics.median(float(r[1]) + float(r[2]) for r in rows)
        peak = max(int(r[3]) for r in rows) * 1024
        figures[build] = (wall, cpu)
        print(f"{log:9} {build:7} wall {wall:.3f} s  CPU {cpu:.3f} s  peak {peak / 2**20:.0f} MiB  "
              f"load {' '.join(r[4] for r in rows)}")
    (lw, lc), (ww, wc) = figures["linux"], figures["windows"]
    print(f"{log:9} Windows / Linux: {ww / lw:.2f}x wall, {wc / lc:.2f}x CPU "
          f"(medians of {len(rows)} alternated rounds)")
PY
