#!/usr/bin/env bash
# Peak memory and time of hashbase-cli on hostile inputs, each at a quarter
# of its size and at full size:
#   one-line  a log that is one session line of SIZE bytes, made of
#             "(name: " / "hash: " / "ip: " fragments that never complete
#   blank     SIZE/10 blank lines (LF only)
#   noise     SIZE bytes of random binary without NUL (a NUL would end the text)
#   noise-utf16  random UTF-16 LE units after its byte-order mark, in lines
#   database  a database of SIZE/100 hash lines (level 0 only), loaded by `count`
# The logs go through `hashbase-cli create` (extract, group, write). For each
# run it prints the file's size, the peak resident memory (GNU time), the
# peak minus the file size, the time, and the time of `cat FILE >/dev/null`
# and `wc -l FILE` on the same file in the same run; the last column is the
# time at full size over the time at a quarter (about 4 when linear).
#
#   bash bench/bench_resources.sh [BUILD] [FOLDER] [SIZE]
# BUILD: folder holding hashbase-cli (default build); FOLDER: where the files
# are made, removed afterwards (default /tmp); SIZE: bytes (default 10^9).
# Needs about 2.5 × SIZE of free space in FOLDER.
set -euo pipefail
build=${1:-build}
folder=${2:-/tmp}
size=${3:-1000000000}
cli=$(realpath "$build/hashbase-cli")
work=$(mktemp -d "$folder/hashbase-resources-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Seconds (3 decimals) and peak RSS in kB of a command.
measure() {
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$work/stderr" ||
    { echo "failed: $*"; cat "$work/stderr"; exit 1; }
  cat "$work/time"
}

make_file() { # kind bytes path
  local kind=$1 bytes=$2 path=$3
  set +o pipefail # yes and head end on a broken pipe
  case $kind in
    one-line)
      { printf 'session id 1 '; yes '(name: a), hash: ip: 1.2.3.(name: ' | tr -d '\n' | head -c "$bytes"; } >"$path" ;;
    blank)
      head -c "$((bytes / 10))" /dev/zero | tr '\0' '\n' >"$path" ;;
    noise)
      head -c "$bytes" /dev/urandom | tr '\0' '\1' >"$path" ;;
    noise-utf16)
      # 1 MiB of random UTF-16 units (lone surrogates included, no NUL unit)
      # with a line feed every 50 to 500 units, repeated.
      python3 -c '
import random, struct, sys
rng = random.Random(1); units = []
while len(units) < 1 << 19:
    units += [rng.randrange(1, 0x10000) for _ in range(rng.randrange(50, 500))] + [10]
sys.stdout.buffer.write(struct.pack("<%dH" % (1 << 19), *units[:1 << 19]))' >"$work/block"
      { printf '\xFF\xFE'; for ((i = 0; i < bytes >> 20; i++)); do cat "$work/block"; done; } >"$path"
      rm -f "$work/block" ;;
    database)
      awk -v n="$((bytes / 100))" 'BEGIN { for (i = 0; i < n; i++) printf "%032d\r\n", i }' >"$path" ;;
  esac
  set -o pipefail
}

printf '%-9s %12s %10s %12s %8s %8s %8s %10s\n' kind bytes 'peak MB' 'peak-size MB' 'time s' 'cat s' 'wc -l s' 'full/quart'
for kind in ${KINDS:-one-line blank noise noise-utf16 database}; do
  quarter_time=
  for part in 4 1; do
    file=$work/$kind.txt
    make_file "$kind" "$((size / part))" "$file"
    bytes=$(stat -c %s "$file")
    cat "$file" >/dev/null # into the page cache for every contender alike
    read -r cat_s _ < <(measure cat "$file")
    read -r wc_s _ < <(measure wc -l "$file")
    rm -f "$work/out.db"
    if [ "$kind" = database ]; then
      read -r s kb < <(measure "$cli" count "$file")
    else
      read -r s kb < <(measure "$cli" create "$work/out.db" "$file")
    fi
    scaling=
    if [ "$part" = 4 ]; then
      quarter_time=$s
    else
      scaling=$(awk -v a="$s" -v b="$quarter_time" 'BEGIN { printf "%.1f", (b > 0 ? a / b : 0) }')
    fi
    printf '%-9s %12d %10.0f %12.0f %8.2f %8.2f %8.2f %10s\n' "$kind" "$bytes" "$((kb / 1024))" \
      "$(((kb * 1024 - bytes) / 1048576))" "$s" "$cat_s" "$wc_s" "$scaling"
    rm -f "$file" "$work/out.db"
  done
done
