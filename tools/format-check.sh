#!/usr/bin/env bash
# Fails when a C++ file of the tree differs from what the project's .clang-format writes, and
# lists the files. The version is pinned (tools/deps.sh installs it): another clang-format may
# lay the same file out differently. `tools/format-check.sh --fix` rewrites them in place.
set -euo pipefail
cd "$(dirname "$0")/.."
format=clang-format-14
mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.hpp' '*.c' '*.mm')
if [ "${1:-}" = --fix ]; then
    "$format" -i "${files[@]}"
    exit 0
fi
differ=()
for f in "${files[@]}"; do
    "$format" --dry-run --Werror "$f" >/dev/null 2>&1 || differ+=("$f")
done
if [ ${#differ[@]} -ne 0 ]; then
    echo "Not formatted as .clang-format writes (tools/format-check.sh --fix):"
    printf '  %s\n' "${differ[@]}"
    exit 1
fi
echo "format: ${#files[@]} files as .clang-format writes them"
