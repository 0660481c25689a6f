#!/usr/bin/env bash
# Takes the README's picture of the main window: a sample database made by
# scripts/sample-database.py, opened by build/hashbase at its first-start size
# on a private X server (Xvfb with openbox), a nick selected with the keyboard.
# Writes docs/main-window.png; needs the tools that scripts/setup.sh installs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=docs/main-window.png

# A fixed folder, so that the status bar shows the same path every time.
work=/tmp/hashbase-sample
rm -rf "$work"
mkdir -p "$work"
pids=()
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The generated data is always the same: this pair is the first nick's.
hash=fb33115bf69087cbf56aabda14ac4aae ip=161.116.67.162
python3 scripts/sample-database.py --cli "$build/hashbase-cli" "$work/data" >/dev/null
grep -q "^$hash" "$work/data/base.txt" || { echo "the sample data changed: pick another pair for the note"; exit 1; }
mkdir "$work/app"
cp "$build/hashbase" "$work/app/"
printf '[baseset]\r\nopenfile=%s\r\n' "$work/data/base.txt" >"$work/app/settings.ini"
# A note on the pair that the grid shows.
printf '[%s]\r\n%s=%s\r\n[%s]\r\n%s=%s\r\n' "$hash" "$ip" 'основной аккаунт' "$ip" "$hash" 'основной аккаунт' |
  iconv -f UTF-8 -t CP1251 >"$work/app/notes.ini"

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do grep -q . "$work/display" && break; sleep 0.1; done
export DISPLAY=:$(head -n1 "$work/display")
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do wmctrl -m >/dev/null 2>&1 && break; sleep 0.1; done

QT_QPA_PLATFORM=xcb "$work/app/hashbase" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 150); do wmctrl -l | grep 'База хешей' >/dev/null && break; sleep 0.1; done
wid=$(wmctrl -l | grep -F 'База хешей, ников и IP' | awk '{print $1}')
sleep 1
# The first hash, opened; its first nick fills the grid.
xdotool key --window "$wid" --delay 200 Down Right Down
sleep 1
mkdir -p docs
import -frame -window "$wid" "$out"
echo "$out"
