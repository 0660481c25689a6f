#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks (idempotent) and builds HashBase
# in Release into build/. Works as root and, for a normal user, through sudo.
# The MinGW-w64 compiler, GoogleTest's sources, Wine and the locale tools are
# for the Windows cross build that scripts/test.sh runs.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config ccache
  qt6-base-dev qt6-base-dev-tools libgl-dev qt6-qpa-plugins qt6-translations-l10n
  libicu-dev libgtest-dev libgmock-dev libbenchmark-dev libpcre2-dev
  fonts-dejavu-core
  xvfb openbox xdotool wmctrl xclip imagemagick at-spi2-core python3-pyatspi dbus-daemon
  clang libclang-rt-14-dev clang-format time
  g++-mingw-w64-x86-64-posix googletest wine wine64 locales
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep 'install ok installed' >/dev/null || missing+=("$p")
done
if ((${#missing[@]})); then
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  "${as_root[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build_dir=${HASHBASE_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
cmake --build "$build_dir" --parallel "$(nproc)"
