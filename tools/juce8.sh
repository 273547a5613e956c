#!/usr/bin/env bash
# Builds the project against JUCE 8 (Release) and runs its plain test suite there, as it runs
# against the installed JUCE 7: the tarball is unpacked into a temporary folder, always the same
# one, so that the compiler cache recognises the framework's sources from one run to the next.
#
#   tools/juce8.sh TARBALL
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
tarball="$1"
case "$tarball" in /*) ;; *) tarball="$root/$tarball" ;; esac
jobs="$(nproc 2>/dev/null || echo 2)"

src="${TMPDIR:-/tmp}/pelm-juce8"
rm -rf "$src"
mkdir -p "$src"
tar -xf "$tarball" -C "$src"
juce="$(find "$src" -mindepth 2 -maxdepth 2 -name CMakeLists.txt -printf '%h\n' | head -n 1)"
[ -n "$juce" ] || { echo "no JUCE checkout in $tarball"; exit 1; }

cd "$root"
# a build folder configured against another checkout starts again
if [ -f build-juce8/CMakeCache.txt ] && ! grep -qx "PELM_JUCE_DIR:PATH=$juce" build-juce8/CMakeCache.txt; then
    rm -rf build-juce8
fi
# the CLAP too, when ./test was given clap-juce-extensions. Only what the suite runs on the
# framework: the engine's own tests, the benchmarks and the standalone application prove nothing
# here that the Release build has not.
cmake -S . -B build-juce8 -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELM_JUCE_DIR="$juce" -DPELM_BENCH=OFF \
    -DPELM_ENGINE_TESTS=OFF ${PELM_CLAP_TARBALL:+-DPELM_CLAP_EXTENSIONS_URL="$PELM_CLAP_TARBALL"} >/dev/null
targets=(pelm_tests)
# the list read whole first: grep -q stopping at its match would cut the listing's pipe short
known="$(cmake --build build-juce8 --target help)"
for t in pelm_clap_tests pelm_state_load_tests; do
    grep -q "^$t:" <<<"$known" && targets+=("$t")
done
cmake --build build-juce8 -j "$jobs" --target "${targets[@]}"
ctest --test-dir build-juce8 --output-on-failure -j "$jobs" --timeout 900

