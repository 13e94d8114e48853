#!/usr/bin/env bash
# Formats our C++ sources with the repository's style; --check only reports.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files -co --exclude-standard -- '*.cpp' '*.hpp' '*.cc' '*.h' |
  grep -vE '(^|/)(node_modules|build)/|/third_party/' || true)
((${#files[@]})) || exit 0
if [[ ${1:-} == --check ]]; then
  clang-format --dry-run -Werror "${files[@]}"
else
  clang-format -i "${files[@]}"
fi
