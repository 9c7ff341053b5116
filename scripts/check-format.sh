#!/usr/bin/env bash
# Fails when a tracked C, C++ or header file is not formatted as .clang-format
# says; prints the files and the first differences. Installs clang-format
# when it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
"scripts/install-missing.sh" clang-format git

mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.c' '*.hpp' | while read -r f; do [ -f "$f" ] && echo "$f"; done)
if ! clang-format --dry-run -Werror "${files[@]}"; then
  echo "Formatting differs from .clang-format: run clang-format -i on the files above." >&2
  exit 1
fi
echo "formatting: ${#files[@]} files clean"
