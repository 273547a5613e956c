#!/usr/bin/env bash
# Checks that the build configures for macOS: Apple-only formats in, Linux-only targets and GNU
# linker options out. The Xcode generator exists only on a Mac, so this configures Ninja files for
# Darwin with the host's compiler (cmake/darwin-configure-check.cmake) against the installed JUCE,
# and builds nothing.
#
#   tools/macos-check.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-macos-check}"

# Darwin's search rules do not look in Debian's multiarch folders: name the packages' own
config_dir() { dirname "$(find /usr/lib /usr/share -name "$1" -print -quit 2>/dev/null)"; }

rm -rf "$build"
mkdir -p "$build"
if ! cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/darwin-configure-check.cmake" \
        -DJUCE_DIR="$(config_dir JUCEConfig.cmake)" -DGTest_DIR="$(config_dir GTestConfig.cmake)" \
        -Dbenchmark_DIR="$(config_dir benchmarkConfig.cmake)" > "$build/configure.log" 2>&1; then
    cat "$build/configure.log"
    echo "macOS: the build does not configure"
    exit 1
fi

fail=0
grep -q "PelmTransient_AU" "$build/build.ninja" || { echo "macOS: no Audio Unit target"; fail=1; }
if grep -n -e "--version-script" -e "--dynamic-list" "$build/build.ninja" | head -n 5 | grep .; then
    echo "macOS: GNU linker options in the build"
    fail=1
fi
[ "$fail" = 0 ] && echo "macOS: configures (Audio Unit, VST3, LV2, Standalone, tests, tools, benchmarks)"
exit "$fail"
