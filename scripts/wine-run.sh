#!/usr/bin/env bash
# Runs a cross-built Windows program under Wine as a Russian Windows would:
# the ANSI code page 1251 and the user locale ru-RU, which Wine takes from a
# Russian Unix locale (built here into a private LOCPATH, no system locale
# needed). The Wine prefix is private too, so nothing of the user's own Wine
# is touched. The folder for both is HASHBASE_WINE_DIR (default ./wine).
# Usage: wine-run.sh PROGRAM.exe [ARGUMENTS...]
set -euo pipefail
dir=${HASHBASE_WINE_DIR:-$PWD/wine}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
wine=$(command -v wine || command -v wine64)

export LOCPATH=$dir/locale
export WINEPREFIX=$dir/prefix
export WINEDEBUG=-all
# No Mono or Gecko installer dialogs, and no window at all.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY LC_ALL LC_CTYPE LC_COLLATE LANGUAGE
export LANG=ru_RU.UTF-8

# The first start creates the locale and the prefix (slow: tens of seconds);
# a lock keeps parallel starts from doing it twice.
exec 9>"$dir/.lock"
flock 9
if [[ ! -d $LOCPATH/ru_RU.UTF-8 ]]; then
  mkdir -p "$LOCPATH"
  localedef -i ru_RU -f UTF-8 "$LOCPATH/ru_RU.UTF-8" 2>/dev/null || [[ -d $LOCPATH/ru_RU.UTF-8 ]]
fi
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  "$wine" wineboot --init >/dev/null 2>&1 || true
  "$wineserver" -w || true
fi
# One server for a series of runs: it stays 30 s after the last one ends,
# which spares every run the server's start.
"$wineserver" -p30 >/dev/null 2>&1 || true
flock -u 9
exec 9>&-

exec "$wine" "$@"
