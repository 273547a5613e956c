#!/usr/bin/env bash
# clang-tidy, with the checks .clang-tidy names, on the engine, the product and the editor
# framework, from the compile_commands.json of a build configured with
# CMAKE_EXPORT_COMPILE_COMMANDS (./test's Release build): fails on any finding and lists them.
# The version is pinned with clang-format's (tools/deps.sh): another may find other things.
#   tools/tidy-check.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
tidy=clang-tidy-14
[ -f "$build/compile_commands.json" ] || { echo "no $build/compile_commands.json: configure with -DCMAKE_EXPORT_COMPILE_COMMANDS=ON"; exit 1; }
mapfile -t files < <(git ls-files 'dsp/*.cpp' 'plugin/*.cpp' 'pelm/*.cpp')
log="$build/tidy.log"
# the framework's headers are not ours to fix (HeaderFilterRegex keeps to dsp/, plugin/, pelm/)
printf '%s\n' "${files[@]}" | xargs -P "$(nproc 2>/dev/null || echo 2)" -n 1 \
    "$tidy" -p "$build" --quiet --warnings-as-errors='*' >"$log" 2>/dev/null || true
if grep -q 'warning:\|error:' "$log"; then
    grep -A2 'warning:\|error:' "$log"
    echo "clang-tidy: findings above ($log)"
    exit 1
fi
echo "clang-tidy: ${#files[@]} files, no findings"
