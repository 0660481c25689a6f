#!/usr/bin/env bash
# The real hashbase on a real X server (Xvfb with the openbox window manager):
# the window and its counts, a selection with the mouse, copying a branch to the
# X clipboard through the tree's popup menu, and what settings.ini holds after
# the window is closed. The windows are read through the accessibility bus
# (e2e_atspi.py); screenshots of each step go to <build>/e2e-shots.
# $1 is the build folder.
set -uo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3 # the interpreter that Debian's python3-pyatspi belongs to

# Outside: check the tools, then run again inside a private D-Bus session.
if [[ -z ${HASHBASE_E2E_INNER:-} ]]; then
  missing=()
  for tool in Xvfb openbox xdotool wmctrl xclip import iconv dbus-run-session; do
    command -v "$tool" >/dev/null || missing+=("$tool")
  done
  [[ -x /usr/libexec/at-spi-bus-launcher ]] || missing+=(at-spi-bus-launcher)
  "$python" -c 'import pyatspi' 2>/dev/null || missing+=(pyatspi)
  if ((${#missing[@]})); then
    echo "FAIL: missing ${missing[*]} (scripts/setup.sh installs them)"
    exit 1
  fi
  [[ -x $build/hashbase ]] || { echo "FAIL: no $build/hashbase"; exit 1; }
  # The session's services (the accessibility bus among them) inherit this
  # environment: a private runtime folder keeps their sockets apart from those
  # of any other run.
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir -m 700 "$work/runtime"
  XDG_RUNTIME_DIR=$work/runtime HASHBASE_E2E_INNER=$work dbus-run-session -- bash "$0" "$@"
  exit
fi

started=$SECONDS
work=$HASHBASE_E2E_INNER
shots=$build/e2e-shots
rm -rf "$shots" && mkdir -p "$shots"
pids=()
cleanup() { # ends what this script started, the last first; forcibly after 5 s
  local i pid
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
  for pid in "${pids[@]}"; do
    for ((i = 0; i < 50; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null
  done
  wait 2>/dev/null
}
trap cleanup EXIT

step=0
shot() {
  step=$((step + 1))
  import -window root "$shots/$(printf %02d "$step")-$1.png" 2>/dev/null
}
fail() {
  echo "FAIL: $*"
  [[ -n ${DISPLAY:-} ]] && shot failure
  [[ -s $work/app.log ]] && { echo "--- hashbase's output:"; cat "$work/app.log"; }
  exit 1
}
# wait_until SECONDS WHAT COMMAND...: retries COMMAND until it succeeds.
wait_until() {
  local deadline=$((SECONDS + $1)) what=$2
  shift 2
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || fail "timed out waiting for $what"
    sleep 0.1
  done
}
atspi() { "$python" "$here/e2e_atspi.py" "$@"; }
# center ROLE NAME: sets x and y to the screen position of the object's middle.
center() {
  local box left top width height
  box=$(atspi find "$@") || fail "no $1 \"$2\" on the screen"
  read -r left top width height <<<"$box"
  x=$((left + width / 2)) y=$((top + height / 2))
}
cp1251() { iconv -f UTF-8 -t CP1251; }
crlf() { sed 's/$/\r/'; }

# The program's folder: a copy of the executable (settings.ini and notes.ini
# are looked for beside it), with a database under a Cyrillic path.
app=$work/app
mkdir -p "$app" "$work/данные"
cp "$build/hashbase" "$app/hashbase"
db=$work/данные/база.txt
h1=0123456789abcdef0123456789abcdef
h2=11111111111111111111111111111111
h3=ffffffffffffffffffffffffffffffff
printf '%s\n' "$h1" $'\tВася' $'\t\t10.0.0.1' $'\t\t10.0.0.2' $'\tPetya' $'\t\t192.168.1.5' \
  "$h2" $'\tВАСЯ' $'\t\t10.0.0.9' "$h3" $'\tВася' $'\t\t10.0.0.3' $'\tЖеня' $'\t\t10.0.0.4' |
  crlf | cp1251 >"$db"
printf '%s\n' '[form]' 'top=40' 'left=60' 'width=900' 'height=600' \
  '[baseset]' "openfile=$db" 'hl=0' 'timeout=25' 'update=0' \
  '[autoupdatefiles]' 'file0=/нет/лог.txt' '[locale]' 'codepage=windows-1251' 'collation=ru' |
  crlf | cp1251 >"$app/settings.ini"
printf '%s\n' "[$h1]" '10.0.0.2=читер' '[10.0.0.2]' "$h1=читер" | crlf | cp1251 >"$app/notes.ini"
cp "$app/notes.ini" "$work/notes.before"

# The X server on a free display, its window manager, the accessibility bus.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
wait_until 10 "Xvfb" grep -q . "$work/display"
export DISPLAY=:$(head -n1 "$work/display")
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
wait_until 10 "the window manager" wmctrl -m
atspi enable || fail "the accessibility bus does not start"
mkdir "$work/popups"
"$python" "$here/e2e_atspi.py" watch-popups "$work/popups" &
pids+=($!)

# Start-up: the window with its caption, the database it opened and its counts.
caption="База хешей, ников и IP"
(cd "$work" && exec env QT_QPA_PLATFORM=xcb QT_ACCESSIBILITY=1 "$app/hashbase") >"$work/app.log" 2>&1 &
app_pid=$!
pids+=("$app_pid")
wait_until 15 "the main window" bash -c 'wmctrl -l | grep -F -- "$1" >/dev/null' _ "$caption"
wid=$(wmctrl -l | grep -F -- "$caption" | awk '{print $1}')
[[ $(wc -l <<<"$wid") == 1 ]] || fail "not one window titled \"$caption\": $wid"
atspi find frame "$caption" >/dev/null || fail "the window is not readable"
atspi find label "В базе содержится 3 хешей и 5 ников" >/dev/null || fail "wrong counts"
atspi find label "$db" >/dev/null || fail "the status bar does not show the database"
printf '%s\n' "$h1" "$h2" "$h3" | atspi items "База хешей" || fail "wrong tree at start"
# A screen reader hears each row's level and whether it is expanded. (Qt 6.4
# passes tree items to AT-SPI as table cells of the tree, as for its own trees,
# and passes no level attribute: the level is in the description.)
atspi find tree "База хешей" >/dev/null || fail "the tree does not read as a tree"
atspi find "table cell" "$h1" --in "База хешей" --state expandable --state collapsed --description "уровень 1" >/dev/null ||
  fail "a hash does not read as a collapsed item of level 1"
shot start

# A double click expands the first hash; a click selects its Cyrillic nick,
# and the grid lists that nick (letter case significant) across the database.
center "table cell" "$h1" --in "База хешей"
xdotool mousemove "$x" "$y" click --repeat 2 --delay 60 1
printf '%s\n' "$h1" 'Вася' 'Petya' "$h2" "$h3" | atspi items "База хешей" ||
  fail "a double click does not expand the hash"
atspi find "table cell" "$h1" --in "База хешей" --state expanded --description "уровень 1" >/dev/null ||
  fail "the expanded hash does not read as expanded"
atspi find "table cell" "Вася" --in "База хешей" --state expandable --state collapsed --description "уровень 2" >/dev/null ||
  fail "a nick does not read as a collapsed item of level 2"
center "table cell" "Вася" --in "База хешей"
xdotool mousemove "$x" "$y" click 1
atspi find "table cell" "Вася" --in "База хешей" --state selected >/dev/null || fail "the click does not select the nick"
printf '%s\n' $'Ник\tХеш\tIP\tПримечания' \
  $'Вася\t'"$h1"$'\t10.0.0.1\t' $'Вася\t'"$h1"$'\t10.0.0.2\tчитер' $'Вася\t'"$h3"$'\t10.0.0.3\t' |
  atspi rows "Все хеши и все IP для выбранного ника" || fail "wrong grid for the nick"
shot selected

# The tree's popup menu: copy the selected branch, then the entry alone.
popups=0
popup() { # popup ITEM: a right click on the selected row, then a click on ITEM
  local box left top width height
  popups=$((popups + 1))
  xdotool mousemove "$row_x" "$row_y" click 3
  wait_until 10 "popup menu $popups" test -e "$work/popups/popup.$popups"
  box=$(awk -F '\t' -v item="$1" '$1 == item { print $2 }' "$work/popups/popup.$popups")
  [[ -n $box ]] || fail "no \"$1\" in the popup menu: $(cat "$work/popups/popup.$popups")"
  read -r left top width height <<<"$box"
  shot menu
  xdotool mousemove "$((left + width / 2))" "$((top + height / 2))" click 1
}
# clipboard FILE: waits until the X clipboard holds the bytes of FILE.
clipboard() {
  local deadline=$((SECONDS + 10))
  until xclip -o -selection clipboard >"$work/clip" 2>/dev/null && cmp -s "$work/clip" "$1"; do
    ((SECONDS < deadline)) || fail "the clipboard holds
$(od -c "$work/clip")
wanted
$(od -c "$1")"
    sleep 0.1
  done
}
row_x=$x row_y=$y
printf 'Hash:\t%s\r\n' "$h1" >"$work/branch"
printf '\t%s:\t%s\r\n' Nick 'Вася' IP 10.0.0.1 IP 10.0.0.2 Nick Petya IP 192.168.1.5 >>"$work/branch"
popup "Копировать выделенную ветку"
clipboard "$work/branch"
printf 'Вася' >"$work/entry"
popup "Копировать"
clipboard "$work/entry"

# Highlighting on (a click on its check box) and a new size, then close.
center "check box" "Включить подсветку"
xdotool mousemove "$x" "$y" click 1
atspi find "check box" "Включить подсветку" --state checked >/dev/null || fail "the check box does not turn on"
xdotool windowsize "$wid" 960 640
frame_is() { [[ $(atspi find frame "$caption") == "60 40 960 640" ]]; }
wait_until 10 "the window at 60,40 sized 960x640" frame_is
shot before-close
wmctrl -i -c "$wid"
deadline=$((SECONDS + 10))
while kill -0 "$app_pid" 2>/dev/null; do
  ((SECONDS < deadline)) || fail "the program does not end when its window closes"
  sleep 0.1
done
wait "$app_pid"
status=$?
((status == 0)) || fail "the program ended with status $status"
shot closed

# settings.ini holds the window's last place and state; the rest is kept.
iconv -f CP1251 -t UTF-8 "$app/settings.ini" | tr -d '\r' >"$work/settings.utf8" ||
  fail "settings.ini is not in the code page"
ini() {
  awk -v section="[$1]" -v key="$2" '
    /^\[/ { inside = tolower($0) == tolower(section); next }
    inside && index($0, "=") { k = substr($0, 1, index($0, "=") - 1)
      if (tolower(k) == tolower(key)) { print substr($0, index($0, "=") + 1); exit } }' "$work/settings.utf8"
}
errors=0
expect_ini() {
  local got
  got=$(ini "$1" "$2")
  if [[ $got != "$3" ]]; then
    echo "FAIL: settings.ini [$1] $2 is \"$got\", wanted \"$3\""
    errors=$((errors + 1))
  fi
}
expect_ini form top 40
expect_ini form left 60
expect_ini form width 960
expect_ini form height 640
expect_ini baseset openfile "$db"
expect_ini baseset hl 1
expect_ini baseset timeout 25
expect_ini baseset update 0
expect_ini autoupdatefiles file0 /нет/лог.txt
expect_ini locale codepage windows-1251
expect_ini locale collation ru
cmp -s "$app/notes.ini" "$work/notes.before" || { echo "FAIL: notes.ini changed"; errors=$((errors + 1)); }
if ((errors)); then
  echo "--- settings.ini:"
  cat "$work/settings.utf8"
  exit 1
fi
# A window stored at the top left corner of the screen opens there, and the
# next close stores that place again.
sed -i 's/^top=.*\r$/top=0\r/; s/^left=.*\r$/left=0\r/; s/^width=.*\r$/width=900\r/; s/^height=.*\r$/height=600\r/' \
  "$app/settings.ini"
(cd "$work" && exec env QT_QPA_PLATFORM=xcb QT_ACCESSIBILITY=1 "$app/hashbase") >"$work/app.log" 2>&1 &
app_pid=$!
pids+=("$app_pid")
wait_until 15 "the main window again" bash -c 'wmctrl -l | grep -F -- "$1" >/dev/null' _ "$caption"
wid=$(wmctrl -l | grep -F -- "$caption" | awk '{print $1}')
corner() { [[ $(atspi find frame "$caption") == "0 0 900 600" ]]; }
wait_until 10 "the window at 0,0 sized 900x600" corner
shot corner
wmctrl -i -c "$wid"
wait "$app_pid" || fail "the program ended with status $? after the second start"
iconv -f CP1251 -t UTF-8 "$app/settings.ini" | tr -d '\r' >"$work/settings.utf8"
expect_ini form top 0
expect_ini form left 0
((errors == 0)) || exit 1

echo "passed in $((SECONDS - started)) s; screenshots in $shots"
