#!/usr/bin/env bash
# Same set-up as setup.sh, with compiler warnings as errors in every build
# here, a check that every C++ file is formatted as .clang-format says, then
# every test: in the Release build, again in a
# build with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/),
# where any report fails the run, then the fuzz targets for a bounded time
# (scripts/fuzz.sh; FUZZ_SECONDS per target). Between them, the Windows cross
# build with its tests under Wine. Exits non-zero when anything
# fails, and prints how long each step took.
set -euo pipefail
cd "$(dirname "$0")/.."

# The folders of a clone differ from run to run; relative paths let ccache
# reuse what another clone compiled.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1

timings=()
step() { # name command...
  local name=$1 start=$SECONDS
  shift
  echo "=== $name"
  "$@"
  timings+=("$(printf '%-24s %5ds' "$name" $((SECONDS - start)))")
  printf '=== %s: %ds\n' "$name" $((SECONDS - start))
}
trap 'printf "%s\n" "--- step times" "${timings[@]}"' EXIT

# Every build here treats the compiler's warnings as errors.
export HASHBASE_WERROR=ON
step "setup and Release build" bash scripts/setup.sh -DHASHBASE_WERROR=ON
step "format check" bash scripts/check-format.sh
step "tests (Release)" ctest --test-dir build --output-on-failure --parallel "$(nproc)" --timeout 900

# The Windows build: cross-compiled with MinGW-w64, its core tests and
# hashbase-cli.exe run under Wine (scripts/wine-run.sh: Russian locale, private
# prefix in build-windows/wine) and compared with the Linux build. Wine's first
# start creates the prefix and is timed on its own.
step "Windows cross build" bash -c '
  cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake >/dev/null &&
  cmake --build build-windows --parallel "$(nproc)"'
step "Wine start" env HASHBASE_WINE_DIR=build-windows/wine scripts/wine-run.sh cmd /c ver
# One test per binary (an emulator starts slowly); the long generated checks
# of platform-free code run natively only (tests/CMakeLists.txt).
step "tests (Windows, Wine)" ctest --test-dir build-windows --output-on-failure --timeout 1800
step "hashbase-cli.exe vs Linux" bash tests/scripts/wine_cli_compare.sh build build-windows

# The sanitizer build: optimised a little, so that the tests stay quick,
# with assertions and without benchmarks.
step "sanitizer build" bash -c '
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g" -DHASHBASE_SANITIZE=ON -DHASHBASE_BENCH=OFF \
    -DHASHBASE_WERROR=ON >/dev/null &&
  cmake --build build-asan --parallel "$(nproc)"'
# Any report, leaks included, ends the process with a failure.
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
step "tests (sanitizers)" ctest --test-dir build-asan --output-on-failure --parallel "$(nproc)" --timeout 1800
unset ASAN_OPTIONS UBSAN_OPTIONS

step "fuzzing" bash scripts/fuzz.sh
