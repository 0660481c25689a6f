#!/usr/bin/env bash
# End-to-end runs of `hashbase-cli create|update|merge|records`. $1 is the build folder.
set -uo pipefail
cli="$1/hashbase-cli"
source "$(dirname "${BASH_SOURCE[0]}")/testlib.sh"

# expect_file NAME PATH PRINTF-FORMAT: the file holds exactly these bytes.
expect_file() {
  if ! cmp -s "$2" <(printf "$3"); then
    echo "FAIL $1: $2 holds [$(od -c "$2" 2>&1 | head -5)]"
    failures=$((failures + 1))
  fi
}

h1=0123456789abcdef0123456789abcdef
h2=fedcba9876543210fedcba9876543210
# Logs in windows-1251: Вася is \xc2\xe0\xf1\xff, ВАСЯ \xc2\xc0\xd1\xdf.
printf 'chat\r\nsession id 1 (name: \xc2\xe0\xf1\xff), hash: %s, ip: 10.0.0.10:27015\r\nsession id 2 (name: ann), hash: %s, ip: 1.1.1.1\r\n' \
  $h1 $h2 >"$work/1.log"
printf 'session_id=3 (name: \xc2\xc0\xd1\xdf), hash: %s, ip: 9.9.9.9\nsession id 4 (name: bob), hash: %s, ip: 10.0.0.2\n' \
  $h1 $h1 >"$work/2.log"
head -c 100000 /dev/urandom >"$work/binary.log"

expect create 0 $'Обработано 3 файлов\nДобавлено в базу: 2 хешей, 3 ников' "" -- \
  "$cli" create "$work/db.txt" "$work/1.log" "$work/2.log" "$work/binary.log"
expect_file create-file "$work/db.txt" \
  "$h1\r\n\t\xc2\xe0\xf1\xff\r\n\t\t10.0.0.10\r\n\t\t9.9.9.9\r\n\tbob\r\n\t\t10.0.0.2\r\n$h2\r\n\tann\r\n\t\t1.1.1.1\r\n"

expect create-existing 1 "" \
  "Указанный файл уже существует. Выбери другое имя файла для создания новой базы" -- \
  "$cli" create "$work/db.txt" "$work/1.log"
expect create-missing-log 1 "" "Cannot open file \"$work/gone.log\". No such file or directory" -- \
  "$cli" create "$work/new.txt" "$work/1.log" "$work/gone.log"
[[ -e $work/new.txt ]] && failed "a failed create wrote a database"
mkfifo "$work/fifo.log"
expect create-fifo-log 1 "" "Cannot open file \"$work/fifo.log\". Not a regular file" -- \
  "$cli" create "$work/new.txt" "$work/fifo.log"
expect create-nothing 0 $'Обработано 1 файлов\nДобавлено в базу: 0 хешей, 0 ников' "" -- \
  "$cli" create "$work/nothing.txt" "$work/binary.log"
expect_file create-nothing-file "$work/nothing.txt" ""

printf 'session id (name: carol), hash: %s, ip: 5.5.5.5\n' $h2 >"$work/3.log"
printf '%s\r\n\tdan\r\n\t\t7.7.7.7\r\n\tghost\r\nshort\r\n' $h1 >"$work/old.txt"
expect update 0 $'Обработано 1 файлов\nБыло в базе: 2 хешей, 2 ников\nДобавлено в базу: 0 хешей, 0 ников' "" -- \
  "$cli" update "$work/old.txt" "$work/3.log"
expect_file update-file "$work/old.txt" "$h2\r\n\tcarol\r\n\t\t5.5.5.5\r\n$h1\r\n\tdan\r\n\t\t7.7.7.7\r\n"
expect update-missing 1 "" \
  "База с указанным именем файла не существует. Обновление невозможно, т.к. нечего обновлять" -- \
  "$cli" update "$work/none.txt" "$work/3.log"
printf 'h\r\n\t\tip\r\n' >"$work/bad.txt"
expect update-invalid-level 1 "" 'Invalid level (2) for item "ip"' -- "$cli" update "$work/bad.txt" "$work/3.log"
expect_file update-invalid-untouched "$work/bad.txt" 'h\r\n\t\tip\r\n'

# A log still being written: its last line may lack digits, so a scheduled
# run leaves a line without its line end for later.
printf 'session id (name: erin), hash: %s, ip: 6.6.6.6\nsession id (name: fay), hash: %s, ip: 7.7.7.7' $h2 $h2 >"$work/4.log"
: >"$work/live.txt"
expect update-complete-lines 0 $'Обработано 1 файлов\nБыло в базе: 0 хешей, 0 ников\nДобавлено в базу: 1 хешей, 1 ников' "" -- \
  "$cli" update --complete-lines "$work/live.txt" "$work/4.log"
expect_file update-complete-lines-file "$work/live.txt" "$h2\r\n\terin\r\n\t\t6.6.6.6\r\n"
expect update-last-line 0 $'Обработано 1 файлов\nБыло в базе: 1 хешей, 1 ников\nДобавлено в базу: 0 хешей, 1 ников' "" -- \
  "$cli" update "$work/live.txt" "$work/4.log"

cp "$work/db.txt" "$work/out.txt"
expect merge 0 "Слияние успешно завершено. Теперь в базе 2 хешей и 5 ников." "" -- \
  "$cli" merge "$work/out.txt" "$work/db.txt" "$work/old.txt"
expect merge-invalid 1 "" 'Invalid level (2) for item "ip"' -- \
  "$cli" merge "$work/out2.txt" "$work/db.txt" "$work/bad.txt"
[[ -e $work/out2.txt ]] && failed "a failed merge wrote a database"

expect records-ru 0 "Вася $h1 10.0.0.10
ВАСЯ $h1 9.9.9.9
ann $h2 1.1.1.1
bob $h1 10.0.0.2" "" -- "$cli" --locale ru records "$work/1.log" "$work/2.log"
expect records-en 0 "ann $h2 1.1.1.1
bob $h1 10.0.0.2
Вася $h1 10.0.0.10
ВАСЯ $h1 9.9.9.9" "" -- "$cli" --locale en records "$work/1.log" "$work/2.log"

"$cli" create "$work/x.txt" >/dev/null 2>&1
[[ $? == 2 ]] || failed "create without logs must be a usage error"
"$cli" merge "$work/x.txt" "$work/db.txt" >/dev/null 2>&1
[[ $? == 2 ]] || failed "merge with two files must be a usage error"
for command in create update merge records; do
  "$cli" --help | grep "^  $command " >/dev/null || failed "--help lists $command"
done

# On a terminal the run shows its progress on standard error.
if command -v script >/dev/null; then
  script -qec "'$cli' create '$work/tty.txt' '$work/1.log'" /dev/null >"$work/tty.out" 2>&1
  grep -q "grouping: 100%" "$work/tty.out" || failed "no progress on a terminal"
fi

exit $((failures > 0))
