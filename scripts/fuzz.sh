#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each for a
# bounded time, starting from its seed corpus (fuzz/corpus/<target>/) and the
# saved regression inputs (tests/data/regressions/<target>/). New inputs go to
# build-fuzz/corpus/<target>/, so repeated local runs build on each other.
#
# Exits non-zero when any target crashes, hangs or breaks a property. The
# failing input is kept in build-fuzz/artifacts/<target>/ (crash-*, timeout-*,
# oom-*); once the fault is fixed, copy it to tests/data/regressions/<target>/
# under a name that says what it shows, and the core tests run it from then on.
#
#   FUZZ_SECONDS   seconds per target (default 60)
#   FUZZ_TARGETS   targets to run (default: all of them)
#   FUZZ_BUILD_DIR build folder (default build-fuzz)
#   HASHBASE_WERROR ON: compiler warnings are errors (scripts/test.sh sets it)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD_DIR:-build-fuzz}
read -r -a targets <<<"${FUZZ_TARGETS:-database ini extraction pipeline incremental}"

mkdir -p "$build"
# The compiler is chosen when the folder is first configured; the rest is
# applied every time.
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DHASHBASE_FUZZ=ON -DHASHBASE_BENCH=OFF -DHASHBASE_WERROR="${HASHBASE_WERROR:-OFF}" \
  >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
cmake --build "$build" --parallel "$(nproc)" --target fuzzers

# The longest input worth trying: logs and databases need room for several
# lines, INI files for several sections.
max_len() {
  case $1 in
    ini) echo 4096 ;;
    *) echo 16384 ;;
  esac
}

failed=()
for target in "${targets[@]}"; do
  corpus=$build/corpus/$target
  artifacts=$build/artifacts/$target
  log=$build/fuzz-$target.log
  mkdir -p "$corpus" "$artifacts"
  seeds=(fuzz/corpus/"$target")
  [ -d tests/data/regressions/"$target" ] && seeds+=(tests/data/regressions/"$target")
  echo "fuzz_$target: ${seconds}s"
  # -timeout: one input that runs this long is a hang. The outer timeout
  # only guards against libFuzzer itself not stopping.
  if timeout --kill-after=30 $((seconds + 300)) "$build/fuzz_$target" \
      -max_total_time="$seconds" -max_len="$(max_len "$target")" -timeout=20 -rss_limit_mb=2048 \
      -artifact_prefix="$artifacts/" "$corpus" "${seeds[@]}" >"$log" 2>&1; then
    grep -E '^Done' "$log" || true
  else
    echo "fuzz_$target FAILED; the end of $log:"
    tail -n 40 "$log"
    ls -l "$artifacts"
    failed+=("$target")
  fi
done

if ((${#failed[@]})); then
  echo "fuzzing failed: ${failed[*]} (inputs kept in $build/artifacts/)"
  exit 1
fi
echo "fuzzing: ${#targets[@]} targets, ${seconds}s each, nothing found"
