#!/usr/bin/env bash
# End-to-end runs of `hashbase-cli count`. $1 is the build folder.
set -uo pipefail
cli="$1/hashbase-cli"
source "$(dirname "${BASH_SOURCE[0]}")/testlib.sh"

printf '0123456789abcdef0123456789abcdef\r\n\tVasya\r\n\t\t10.0.0.1\r\n\t\xc2\xe0\xf1\xff\r\nffffffffffffffffffffffffffffffff\r\n\tVasya\r\n' >"$work/db.txt"
printf 'h\r\n\t\t\xc2\xe0\xf1\xff\r\n' >"$work/bad.txt"
: >"$work/empty.txt"

expect counts 0 "В базе содержится 2 хешей и 3 ников" "" -- "$cli" count "$work/db.txt"
expect empty 0 "В базе содержится 0 хешей и 0 ников" "" -- "$cli" count "$work/empty.txt"
expect missing 1 "" "Cannot open file \"$work/none.txt\". No such file or directory" -- \
  "$cli" count "$work/none.txt"
expect invalid-level 1 "" 'Invalid level (2) for item "Вася"' -- "$cli" count "$work/bad.txt"
expect codepage-override 1 "" 'Invalid level (2) for item "Âàñÿ"' -- \
  "$cli" --codepage ISO-8859-1 count "$work/bad.txt"
expect codepage-inline 1 "" 'Invalid level (2) for item "Âàñÿ"' -- \
  "$cli" --locale=en --codepage=ISO-8859-1 count "$work/bad.txt"
expect unknown-codepage 1 "" 'Unknown code page "no-such-page"' -- \
  "$cli" --codepage no-such-page count "$work/db.txt"

"$cli" >/dev/null 2>&1
[[ $? == 2 ]] || failed "no command must be a usage error"
"$cli" count >/dev/null 2>&1
[[ $? == 2 ]] || failed "count without DB must be a usage error"
"$cli" --help | grep '^  count DB' >/dev/null || failed "--help lists count"
# The commands and their summaries keep to 79 columns.
long=$("$cli" --help | sed -n '/^Commands:/,$p' | awk '{ if (length($0) > 79) print }')
[[ -z $long ]] || failed "--help lines wider than 79 columns: $long"

exit $((failures > 0))
