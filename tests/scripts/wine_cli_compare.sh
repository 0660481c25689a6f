#!/usr/bin/env bash
# hashbase-cli.exe under Wine against the Linux hashbase-cli on the same
# corpora: logs in windows-1251, KOI8-R and CP866, UTF-8 and UTF-16 with their
# marks, NUL bytes, mixed line ends, Cyrillic file and folder names; create,
# update and merge, also over existing files. Both must print the same counts
# and write databases with the same lines: the same bytes per line and the
# same (hash, nick, IP) records. The order of nicks under a hash may differ
# (ICU and Windows collate differently), so records are compared as sets.
# Usage: wine_cli_compare.sh LINUX_BUILD WINDOWS_BUILD
set -uo pipefail
linux_cli=$(cd "$1" && pwd)/hashbase-cli
windows_build=$(cd "$2" && pwd)
windows_cli=$windows_build/hashbase-cli.exe
wine_run=$(cd "$(dirname "$0")/../../scripts" && pwd)/wine-run.sh
export HASHBASE_WINE_DIR=$windows_build/wine
work=$(mktemp -d)
trap '[[ -n ${KEEP_WORK:-} ]] || rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

mkdir -p "$work/журналы" "$work/linux" "$work/windows"
cd "$work"
h1=0123456789abcdef0123456789abcdef
h2=fedcba9876543210fedcba9876543210
h3=00000000000000000000000000000abc
h4=abcabcabcabcabcabcabcabcabcabcab
line() { printf 'session id %s (name: %s), hash: %s, ip: %s\r\n' "$@"; }
# Nicks whose order differs between the collators: Latin and Cyrillic,
# hyphens and apostrophes, letter case, ё.
nicks_utf8=(Вася ВАСЯ vasya co-op coop cop "o'neil" oneil Ёж ежик Zed zed Ann_1 _ann)
{
  for i in "${!nicks_utf8[@]}"; do
    line "$i" "$(printf %s "${nicks_utf8[$i]}" | iconv -f UTF-8 -t CP1251)" $h1 "10.0.0.$i"
  done
  printf 'chat line without a session\n'
  line 99 bob $h2 1.1.1.1 | tr -d '\r'
  printf 'session id 98 (name: \x00nul), hash: %s, ip: 2.2.2.2\r\n' $h2
} >"журналы/журнал 1251.log"
{
  printf '\xEF\xBB\xBF'
  line 1 "Петя" $h2 3.3.3.3 | tr '\r\n' '\r\r'
  line 2 "пётр" $h3 4.4.4.4
  line 3 "Ω-omega" $h3 4.4.4.5
} >"журналы/utf8.log"
{
  line 1 "Юля" $h3 5.5.5.5
  line 2 "юля" $h3 5.5.5.6
  line 3 "Émile" $h4 6.6.6.6
} | iconv -f UTF-8 -t UTF-16 >"журналы/utf16.log" # with a mark, LE here
{
  printf '\xFE\xFF'
  line 4 "Ярослав" $h4 7.7.7.7 | iconv -f UTF-8 -t UTF-16BE
} >"журналы/utf16be.log"
{
  line 1 "$(printf 'Гоша' | iconv -f UTF-8 -t KOI8-R)" $h1 8.8.8.8
} >"журналы/koi8.log"
{
  line 1 "$(printf 'Дуся' | iconv -f UTF-8 -t CP866)" $h2 9.9.9.9
} >"журналы/cp866.log"
head -c 20000 /dev/zero | tr '\0' 'x' >"журналы/noise.log"
printf 'session id 5 (name: tail), hash: %s, ip: 1.2.3.4' $h4 >>"журналы/noise.log"

# run SIDE NAME ARGS...: runs one side's cli in its folder, keeps stdout,
# stderr and the status.
run() {
  local side=$1 name=$2
  shift 2
  if [[ $side == linux ]]; then
    (cd "$side" && "$linux_cli" "$@") >"$side/$name.out" 2>"$side/$name.err"
  else
    (cd "$side" && "$wine_run" "$windows_cli" "$@") >"$side/$name.out" 2>"$side/$name.err"
  fi
  echo $? >"$side/$name.status"
}
both() {
  run linux "$@"
  run windows "$@"
}

logs=("../журналы/журнал 1251.log" ../журналы/utf8.log ../журналы/utf16.log ../журналы/utf16be.log
  ../журналы/noise.log)
both create create "база.txt" "${logs[@]}"
both create-existing create "база.txt" ../журналы/utf8.log
printf '%s\r\n\tстарый\r\n\t\t7.7.7.8\r\n\tghost\r\n' $h4 | iconv -f UTF-8 -t CP1251 >linux/old.txt
cp linux/old.txt windows/old.txt
both update update old.txt ../журналы/koi8.log ../журналы/utf8.log
cp linux/база.txt linux/объединённая.txt
cp windows/база.txt windows/объединённая.txt
both merge merge объединённая.txt база.txt old.txt
both koi8 --codepage koi8-r create koi8.txt ../журналы/koi8.log
both cp866 --codepage ibm866 create cp866.txt ../журналы/cp866.log
both count count объединённая.txt
both missing create missing.txt ../журналы/gone.log
# A database deeper than 260 characters, beyond Windows' old limit.
deep=$(printf '%0100d/' 1 2 3 | tr 0 d)глубоко
mkdir -p "linux/$deep" "windows/$deep"
both deep-create create "$deep/база с длинным путём.txt" ../журналы/utf8.log
both deep-update update "$deep/база с длинным путём.txt" ../журналы/koi8.log
both deep-count count "$deep/база с длинным путём.txt"
(( ${#deep} + 40 > 300 )) || fail "the deep path is not deep: ${#deep}"
# An unknown locale and a code page of more than one byte: the same refusal.
both bad-locale --locale xx-YY count база.txt
both bad-codepage --codepage utf-8 count база.txt

for name in create create-existing update merge koi8 cp866 count missing deep-create deep-update deep-count \
  bad-locale bad-codepage; do
  for part in status out; do
    cmp -s "linux/$name.$part" "windows/$name.$part" ||
      fail "$name: $part differs: linux [$(cat "linux/$name.$part")] windows [$(cat "windows/$name.$part")]"
  done
done
for name in bad-locale bad-codepage; do
  cmp -s "linux/$name.err" "windows/$name.err" ||
    fail "$name: other messages: linux [$(cat "linux/$name.err")] windows [$(cat "windows/$name.err")]"
  [[ $(cat "linux/$name.status") == 1 ]] || fail "$name: not refused"
done
# The texts of system errors are the system's own; both must fail alike.
[[ -s windows/missing.err && -s linux/missing.err ]] || fail "missing log: no message"

# records FILE: the database's (hash, nick, IP) records and bare entries,
# sorted; CR LF required after every line.
records() {
  LC_ALL=C awk -v file="$1" '
    !/\r$/ { print "line without CR LF in " file; next }
    { sub(/\r$/, "") }
    /^\t\t/ { print h "\t" n "\t" substr($0, 3); next }
    /^\t/ { n = substr($0, 2); print h "\t" n; next }
    { h = $0; print h }' "$1" | LC_ALL=C sort
}
for db in база.txt old.txt объединённая.txt koi8.txt cp866.txt; do
  [[ -f linux/$db && -f windows/$db ]] || {
    fail "$db: missing (linux $(ls linux | tr '\n' ' '); windows $(ls windows | tr '\n' ' '))"
    continue
  }
  cmp -s <(records "linux/$db") <(records "windows/$db") ||
    fail "$db: other records: $(diff <(records "linux/$db") <(records "windows/$db") | head -5 | tr '\n' '|')"
  cmp -s <(LC_ALL=C sort "linux/$db") <(LC_ALL=C sort "windows/$db") || fail "$db: other lines"
done
for side in linux windows; do
  leftovers=$(find "$side" -name '.*tmp*' | head -3)
  [[ -z $leftovers ]] || fail "$side: temporary files left: $leftovers"
done
[[ -f windows/missing.txt ]] && fail "a failed create wrote a database"

# A read-only database is refused alike and keeps its bytes and its mark
# (Wine shows a file without write permission as read-only).
for side in linux windows; do
  cp linux/old.txt $side/read-only.txt
  chmod 444 $side/read-only.txt
done
both read-only update read-only.txt ../журналы/koi8.log
for side in linux windows; do
  [[ $(cat $side/read-only.status) == 1 ]] || fail "$side: a read-only database was not refused"
  grep -q '^Cannot create file "read-only.txt"\. The file is read-only$' $side/read-only.err ||
    fail "$side: read-only: $(cat $side/read-only.err)"
  cmp -s linux/old.txt $side/read-only.txt || fail "$side: a read-only database was changed"
  [[ $(stat -c %a $side/read-only.txt) == 444 ]] || fail "$side: a read-only database lost its mark"
  chmod u+w $side/read-only.txt
done

# Two writers of one database by two names, its long name and the 8.3 name
# that Windows made for it, take one lock: every round keeps both runs'
# records.
for k in 1 2 3; do
  awk -v k="$k" 'BEGIN {
    for (i = 0; i < 2000; i++)
      printf "session id %d (name: p%d_%d), hash: %08x%024x, ip: 10.%d.%d.%d\r\n", i, k, i, k, i, k, i % 250, i % 7
  }' >"журналы/race$k.log"
done
expected="В базе содержится 6000 хешей и 6000 ников"
for round in 1 2 3; do
  db=race-database-$round.txt
  run windows race-create create "$db" ../журналы/race1.log
  short=$(cd windows && "$wine_run" cmd /c "for %I in ($db) do @echo %~sI" | tr -d '\r')
  [[ $short == *'~'* ]] || fail "round $round: no short name ($short)"
  run windows "race-long" update "$db" ../журналы/race2.log &
  run windows "race-short" update "$short" ../журналы/race3.log &
  wait
  run windows race-count count "$db"
  [[ $(cat windows/race-count.out) == "$expected" ]] ||
    fail "round $round ($short): $(cat windows/race-count.out windows/race-long.err windows/race-short.err)"
done

# On a console, Russian reaches the screen as text: the program writes to a
# console through its wide-character calls (a pseudo-terminal stands for the
# console).
if command -v script >/dev/null; then
  (cd windows && script -qec "'$wine_run' '$windows_cli' count база.txt" /dev/null) >windows/console.out 2>&1
  grep -q "В базе содержится" windows/console.out || fail "console: $(head -c 300 windows/console.out)"
fi

if ((failures)); then
  echo "$failures difference(s) between the Linux and the Windows hashbase-cli"
  exit 1
fi
echo "hashbase-cli.exe under Wine matches the Linux build"
