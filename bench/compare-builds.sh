#!/usr/bin/env bash
# Compares two builds of the program on the same files, for a change that must
# not cost speed (a refactoring): each case runs from the one build and the
# other in turn, ROUNDS times (default 3), and the medians are printed with
# the second build's time as a ratio of the first's. Wall and CPU time (user +
# system) and peak resident memory come from GNU time; the load average is
# printed beside every round.
#
#   bench/compare-builds.sh BEFORE_BUILD AFTER_BUILD DATA [ROUNDS]
#
# DATA is a folder made by scripts/sample-database.py with --logs 10 (logs/
# server-01..10.log) and, beside it, base9.txt: the database of the first nine
# logs. The cases:
#   create   hashbase-cli create of a database from all ten logs;
#   update   hashbase-cli update of a copy of base9.txt with the tenth log;
#   merge    hashbase-cli merge of base9.txt and base.txt;
#   count    hashbase-cli count of base.txt (reading alone);
# and the benchmark programs that build both, each round's own ratio lines
# (bench_links, qtbench_autoupdate BENCH_ONLY=cycle), for reading side by side;
# COMPARE_PROGRAMS=0 leaves them out. The builds must write the same bytes;
# for a change that mends what is written, SAME_BYTES=0 only says where they
# differ.
set -euo pipefail
before=$(realpath "$1") after=$(realpath "$2") data=$(realpath "$3") rounds=${4:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
codepage=(--codepage windows-1251)

# run BUILD CASE SIDE: prints "wall cpu peak_kib" of one run of CASE with
# BUILD's cli, and keeps the checksum of what it wrote as sum.SIDE.
run() {
  local cli=$1/hashbase-cli case=$2 side=$3 args
  rm -f "$work/out.txt"
  case $case in
    create) args=(create "$work/out.txt" "$data"/logs/server-*.log) ;;
    update) cp "$data/base9.txt" "$work/out.txt"; args=(update "$work/out.txt" "$data/logs/server-10.log") ;;
    merge) args=(merge "$work/out.txt" "$data/base9.txt" "$data/base.txt") ;;
    count) args=(count "$data/base.txt") ;;
  esac
  /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$cli" "${codepage[@]}" "${args[@]}" >/dev/null
  [[ $case == count ]] || md5sum <"$work/out.txt" >"$work/sum.$side"
  read -r wall user sys peak <"$work/time"
  awk -v w="$wall" -v u="$user" -v s="$sys" -v p="$peak" 'BEGIN {printf "%.2f %.2f %d\n", w, u + s, p}'
}

median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }

cat "$data"/logs/*.log "$data"/*.txt >/dev/null # the page cache, warm for both
printf '%-8s %22s %22s %10s %10s %10s\n' case "before wall/CPU s" "after wall/CPU s" wall× CPU× peak×
for case in create update merge count; do
  : >"$work/before" && : >"$work/after"
  for ((r = 1; r <= rounds; r++)); do
    for side in before after; do
      build=$before && [[ $side == after ]] && build=$after
      echo "$(run "$build" "$case" "$side") $(cut -d' ' -f1 /proc/loadavg)" >>"$work/$side"
    done
    if [[ $case != count ]] && ! cmp -s "$work/sum.before" "$work/sum.after"; then
      echo "$case: the two builds wrote different bytes" >&2
      [[ ${SAME_BYTES:-1} == 0 ]] || exit 1
    fi
  done
  bw=$(cut -d' ' -f1 "$work/before" | median) bc_=$(cut -d' ' -f2 "$work/before" | median)
  aw=$(cut -d' ' -f1 "$work/after" | median) ac=$(cut -d' ' -f2 "$work/after" | median)
  bp=$(cut -d' ' -f3 "$work/before" | sort -g | tail -1) ap=$(cut -d' ' -f3 "$work/after" | sort -g | tail -1)
  loads=$(cut -d' ' -f4 "$work/before" "$work/after" | tr '\n' ' ')
  printf '%-8s %22s %22s %10.2f %10.2f %10.2f   load %s\n' "$case" "$bw / $bc_" "$aw / $ac" \
    "$(echo "$aw / $bw" | bc -l)" "$(echo "$ac / $bc_" | bc -l)" "$(echo "$ap / $bp" | bc -l)" "$loads"
done

[[ ${COMPARE_PROGRAMS:-1} == 0 ]] && exit 0
for ((r = 1; r <= rounds; r++)); do
  for side in before after; do
    build=$before && [[ $side == after ]] && build=$after
    for program in "bench_links $work" "qtbench_autoupdate 100 $work"; do
      read -r name folder_args <<<"$program"
      [[ -x $build/$name ]] || continue
      echo "--- $name, $side, round $r, load $(cut -d' ' -f1 /proc/loadavg)"
      # shellcheck disable=SC2086
      BENCH_ONLY=cycle QT_QPA_PLATFORM=offscreen "$build/$name" $folder_args 2>&1 | grep -E '×|ms|MiB' || true
    done
  done
done
