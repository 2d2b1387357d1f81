#!/usr/bin/env bash
# Checks every tracked C++ file against .clang-format and names those that drift. Run
# `clang-format -i FILE` on a named file to format it.
set -euo pipefail
cd "$(dirname "$0")/.."

drifting=()
while IFS= read -r -d '' file; do
  if ! clang-format --dry-run -Werror "$file" >/dev/null 2>&1; then
    drifting+=("$file")
  fi
done < <(git ls-files -z -- '*.cpp' '*.hpp' '*.h' '*.cc')

if ((${#drifting[@]})); then
  echo "These C++ files are not formatted as .clang-format says (clang-format -i fixes them):" >&2
  printf '  %s\n' "${drifting[@]}" >&2
  exit 1
fi
echo "C++ formatting: every tracked file as .clang-format says"
