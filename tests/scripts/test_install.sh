#!/usr/bin/env bash
# `cmake --install` into a folder of the user's: both programs, the desktop
# entry naming them by full path, the icon; the installed hashbase-cli tells
# its version and reads settings.ini beside itself, as --help says.
# $1 is the build folder.
set -uo pipefail
build=$(cd "$1" && pwd)
source "$(dirname "$0")/testlib.sh"

prefix="$work/Программы/HashBase"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || {
  cat "$work/install.log"
  echo "FAIL: cmake --install"
  exit 1
}
desktop=$prefix/share/applications/hashbase.desktop
icon=$prefix/share/icons/hicolor/scalable/apps/hashbase.svg
for file in "$prefix/bin/hashbase" "$prefix/bin/hashbase-cli"; do
  [[ -x $file ]] || failed "$file is not installed"
done
[[ -f $desktop ]] || failed "no desktop entry"
head -c 200 "$icon" 2>/dev/null | grep '<svg' >/dev/null || failed "the icon is not an SVG image"
# The hand-drawn small sizes: PNG images of exactly their size.
for size in 16 24 32; do
  png=$prefix/share/icons/hicolor/${size}x$size/apps/hashbase.png
  [[ $(od -An -tx1 -N24 "$png" 2>/dev/null | tr -d ' \n') == 89504e470d0a1a0a0000000d49484452$(printf '%08x%08x' "$size" "$size") ]] ||
    failed "$png is not a $size-pixel PNG image"
done

# key VALUE: the desktop entry holds the line key=VALUE.
has() { grep -qxF -- "$1" "$desktop" || failed "the desktop entry lacks \"$1\""; }
has '[Desktop Entry]'
has 'Type=Application'
has 'Name[ru]=База хешей, ников и IP'
has 'Comment[ru]=Собирает хеши, ники и IP-адреса игроков из логов игрового сервера'
has "Exec=$prefix/bin/hashbase"
has "Icon=$icon"
has 'Categories=Network;Utility;'
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" || failed "desktop-file-validate"
fi

# The windowed program answers --help and --version without a display.
app=$prefix/bin/hashbase
[[ $(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$app" --version) =~ ^hashbase\ [0-9]+\.[0-9]+$ ]] ||
  failed "hashbase --version without a display"
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$app" --help | grep '^Usage: hashbase' >/dev/null ||
  failed "hashbase --help without a display"

cli=$prefix/bin/hashbase-cli
[[ $("$cli" --version) =~ ^hashbase-cli\ [0-9]+\.[0-9]+ ]] || failed "--version prints \"$("$cli" --version)\""
"$cli" --help | grep -F "Settings are read from $prefix/bin/settings.ini" >/dev/null ||
  failed "--help does not name $prefix/bin/settings.ini: $("$cli" --help)"
# ...and that is the file it reads: a code page set there changes how a name reads.
printf 'h\r\n\t\t\xc2\xe0\xf1\xff\r\n' >"$work/bad.txt"
printf '[locale]\r\ncodepage=ISO-8859-1\r\n' >"$prefix/bin/settings.ini"
[[ $("$cli" count "$work/bad.txt" 2>&1) == 'Invalid level (2) for item "Âàñÿ"' ]] ||
  failed "the installed hashbase-cli does not read the settings.ini beside it"

exit $((failures > 0))
