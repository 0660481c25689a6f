#!/usr/bin/env bash
# Fails when a C++ file of the repository differs from what clang-format
# makes of it with the checked-in .clang-format, and names the files.
# To fix: clang-format -i FILE... (or every file: add --fix).
# Then checks that no include of the core runs up a layer (check-layers.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [[ ${1:-} == --fix ]]; then
  clang-format -i "${files[@]}"
  exit 0
fi
drifting=()
for file in "${files[@]}"; do
  clang-format --dry-run --Werror "$file" >/dev/null 2>&1 || drifting+=("$file")
done
if ((${#drifting[@]})); then
  echo "Not formatted as .clang-format says (clang-format -i FILE, or scripts/check-format.sh --fix):"
  printf '  %s\n' "${drifting[@]}"
  exit 1
fi
echo "${#files[@]} files formatted"
bash scripts/check-layers.sh
