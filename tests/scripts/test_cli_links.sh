#!/usr/bin/env bash
# End-to-end runs of `hashbase-cli links` and `hashbase-cli range`. $1 is the build folder.
set -uo pipefail
cli="$1/hashbase-cli"
source "$(dirname "${BASH_SOURCE[0]}")/testlib.sh"

# h1 and h2 share the nick Вася (letter case aside), h2 and h3 the IP 10.0.0.2,
# h3, h4 and h5 the IP 192.168.1.1.
printf '\xef\xbb\xbfh1\r\n\tВася\r\n\t\t10.0.0.1\r\nh2\r\n\tВАСЯ\r\n\t\t10.0.0.2\r\nh3\r\n\tbob\r\n\t\t10.0.0.2\r\n\t\t192.168.1.1\r\nh4\r\n\teve\r\n\t\t192.168.1.1\r\nh5\r\n\tfred\r\n\t\t192.168.1.1\r\n\t\t010.0.0.3\r\n' >"$work/db.txt"
T=$'\t'

expect links-default 0 "0${T}h1${T}Вася${T}10.0.0.1${T}h1
1${T}h2${T}ВАСЯ${T}10.0.0.2${T}h1 —ник Вася— h2
2${T}h3${T}bob${T}10.0.0.2,192.168.1.1${T}h1 —ник Вася— h2 —IP 10.0.0.2— h3" "" -- \
  "$cli" links "$work/db.txt" h1 --shared-limit 10
expect links-shared-not-followed 0 "0${T}h1${T}Вася${T}10.0.0.1${T}h1
1${T}h2${T}ВАСЯ${T}10.0.0.2${T}h1 —ник Вася— h2
2${T}h3${T}bob${T}10.0.0.2,192.168.1.1${T}h1 —ник Вася— h2 —IP 10.0.0.2— h3" \
  "hashbase-cli: Общие, не пройдены: IP 192.168.1.1." -- \
  "$cli" links "$work/db.txt" h1 --hops 3 --shared-limit 2
expect links-shared-followed 0 "0${T}h1${T}Вася${T}10.0.0.1${T}h1
1${T}h2${T}ВАСЯ${T}10.0.0.2${T}h1 —ник Вася— h2
2${T}h3${T}bob${T}10.0.0.2,192.168.1.1${T}h1 —ник Вася— h2 —IP 10.0.0.2— h3
3${T}h4${T}eve${T}192.168.1.1${T}h1 —ник Вася— h2 —IP 10.0.0.2— h3 —IP 192.168.1.1— h4
3${T}h5${T}fred${T}192.168.1.1,010.0.0.3${T}h1 —ник Вася— h2 —IP 10.0.0.2— h3 —IP 192.168.1.1— h5" "" -- \
  "$cli" links "$work/db.txt" h1 --hops=3 --shared-limit 3
# The lists of settings.ini beside the executable: an ignored IP is not
# followed, and standard error names it.
mkdir -p "$work/bin"
cp "$cli" "$work/bin/"
printf '[links]\r\nignoreip0=10.0.0.2\r\n' >"$work/bin/settings.ini"
expect links-ignored-not-followed 0 "0${T}h1${T}Вася${T}10.0.0.1${T}h1
1${T}h2${T}ВАСЯ${T}10.0.0.2${T}h1 —ник Вася— h2" \
  "hashbase-cli: Из списка исключений: IP 10.0.0.2." -- \
  "$work/bin/hashbase-cli" links "$work/db.txt" h1 --hops 3
expect links-from-ip 0 "1${T}h3${T}bob${T}10.0.0.2,192.168.1.1${T}IP 192.168.1.1 — h3
1${T}h4${T}eve${T}192.168.1.1${T}IP 192.168.1.1 — h4
1${T}h5${T}fred${T}192.168.1.1,010.0.0.3${T}IP 192.168.1.1 — h5" "" -- \
  "$cli" links "$work/db.txt" 192.168.1.1 --hops 1 --shared-limit 1
# A nick is found in any letter case, as nicks link to each other.
expect links-nick-case 0 "1${T}h1${T}Вася${T}10.0.0.1${T}ник Вася — h1
1${T}h2${T}ВАСЯ${T}10.0.0.2${T}ник Вася — h2" "" -- "$cli" links "$work/db.txt" васЯ --hops 1
expect links-not-found 1 "" "hashbase-cli: no hash, nick or IP \"h9\" in $work/db.txt" -- \
  "$cli" links "$work/db.txt" h9
expect links-missing 1 "" "Cannot open file \"$work/none.txt\". No such file or directory" -- \
  "$cli" links "$work/none.txt" h1

expect range-prefix 0 "bob${T}h3${T}192.168.1.1
eve${T}h4${T}192.168.1.1
fred${T}h5${T}192.168.1.1" "" -- "$cli" range "$work/db.txt" 192.168.
expect range-cidr 0 "Вася${T}h1${T}10.0.0.1
ВАСЯ${T}h2${T}10.0.0.2
bob${T}h3${T}10.0.0.2" "" -- "$cli" range "$work/db.txt" 10.0.0.0/30
expect range-leading-zero 0 "fred${T}h5${T}010.0.0.3" "" -- "$cli" range "$work/db.txt" 010.
expect range-empty 0 "" "" -- "$cli" range "$work/db.txt" 11.*
expect range-octet 2 "" "hashbase-cli: В диапазоне «10.300.0.0/16» число 300 больше 255: в адресе IPv4 каждое число от 0 до 255." -- \
  "$cli" range "$work/db.txt" 10.300.0.0/16
expect range-mask 2 "" "hashbase-cli: В диапазоне «/33» перед «/» нужен адрес из четырёх чисел, например 10.20.0.0/16." -- \
  "$cli" range "$work/db.txt" /33
expect range-text 2 "" "hashbase-cli: «abc» — не диапазон адресов. Укажите префикс (10.20.), шаблон (10.20.*.*) или CIDR (10.20.0.0/16)." -- \
  "$cli" range "$work/db.txt" abc

for bad in "--hops 0" "--hops 6" "--hops x" "--shared-limit 0" "--hops" "--depth 2"; do
  # shellcheck disable=SC2086
  "$cli" links "$work/db.txt" h1 $bad >/dev/null 2>&1
  [[ $? == 2 ]] || failed "links $bad must be a usage error"
done
"$cli" range "$work/db.txt" >/dev/null 2>&1
[[ $? == 2 ]] || failed "range without RANGE must be a usage error"
"$cli" --help | grep '^  links DB TEXT' >/dev/null || failed "--help lists links"
"$cli" --help | grep '^  range DB RANGE' >/dev/null || failed "--help lists range"

exit $((failures > 0))
