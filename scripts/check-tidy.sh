#!/usr/bin/env bash
# Runs clang-tidy (checks in .clang-tidy) over every C++ source file of the
# default build, using its compile_commands.json; fails on any finding.
# Installs clang-tidy when it is missing. Needs the default preset
# configured (scripts/test.sh does that first).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-missing.sh clang-tidy
database=build/default
[ -f "$database/compile_commands.json" ] || cmake --preset default >/dev/null

# Every translation unit the default build compiles, from the project's tree.
mapfile -t files < <(python3 - "$database/compile_commands.json" "$PWD" <<'PY'
import json, os, sys
root = sys.argv[2] + "/"
seen = set()
for entry in json.load(open(sys.argv[1])):
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    if path.startswith(root) and "/build/" not in path[len(root) - 1:] and path.endswith(".cpp"):
        seen.add(path[len(root):])
print("\n".join(sorted(seen)))
PY
)
# clang-tidy reads the compile commands as clang would; the one option of the
# GCC build that clang does not know is left out of a copy of them.
commands=$(mktemp -d)
trap 'rm -rf "$commands"' EXIT
sed 's/ -fno-gnu-unique//g' "$database/compile_commands.json" >"$commands/compile_commands.json"

echo "clang-tidy: ${#files[@]} files"
printf '%s\n' "${files[@]}" | xargs -P "$(nproc)" -n 4 clang-tidy -p "$commands" --quiet 2>/dev/null
echo "clang-tidy: clean"
