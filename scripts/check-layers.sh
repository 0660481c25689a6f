#!/usr/bin/env bash
# Fails when a file of the core includes a folder its library does not link:
# core/<folder>/CMakeLists.txt says which folders each links (directly or
# through another), and an include may name only those and its own folder,
# always with the folder ("store/Database.h", never "Database.h"), so that a
# header found beside the file cannot hide an include that runs up a layer.
# Names every offending line. scripts/check-format.sh runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A links
folders=()
for cmake in core/*/CMakeLists.txt; do
  folder=$(basename "$(dirname "$cmake")")
  folders+=("$folder")
  # "target_link_libraries(hashbase_pipeline PUBLIC hashbase_config)" -> "config"
  links[$folder]=$(sed -n "s/^ *target_link_libraries(hashbase_$folder [A-Z]* \(.*\))/\1/p" "$cmake" |
    tr ' ' '\n' | sed -n 's/^hashbase_//p' | tr '\n' ' ')
done

reachable() { # folder -> every folder it links, itself included
  local seen=" $1 " queue=($1) next
  while ((${#queue[@]})); do
    for next in ${links[${queue[0]}]:-}; do
      [[ $seen == *" $next "* ]] || { seen+="$next "; queue+=("$next"); }
    done
    queue=("${queue[@]:1}")
  done
  echo "$seen"
}

bad=()
for folder in "${folders[@]}"; do
  allowed=$(reachable "$folder")
  while IFS=: read -r file line text; do
    include=$(sed 's/^[^"]*"\([^"]*\)".*/\1/' <<<"$text")
    target=${include%%/*}
    if [[ $include != */* || ! -d core/$target ]]; then
      bad+=("$file:$line: $include names no folder of the core")
    elif [[ $allowed != *" $target "* ]]; then
      bad+=("$file:$line: $include: $folder/ may include only$allowed")
    fi
  done < <(grep -Hn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' core/"$folder"/*.h core/"$folder"/*.cpp 2>/dev/null || true)
done

if ((${#bad[@]})); then
  echo "Includes that run up a layer or name no folder (the order: core/CMakeLists.txt, core/*/README.md):"
  printf '  %s\n' "${bad[@]}"
  exit 1
fi
echo "${#folders[@]} core folders include only what they link"
