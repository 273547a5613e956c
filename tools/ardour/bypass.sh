#!/usr/bin/env bash
# Checks both bypass switches of the built LV2 in Ardour 7, headless (apt-get install ardour):
# Ardour's own bypass and the plug-in's "Bypass" parameter (bypass.lua says how). Ardour reads
# the bundle of the given build only, in a home folder of its own.
#
#   tools/ardour/bypass.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
lv2="$build/PelmTransient_artefacts/Release/LV2"
lua="$(command -v ardour7-lua || true)"
[ -n "$lua" ] || { echo "ardour7-lua not found (apt-get install ardour)"; exit 2; }
[ -d "$lv2/PelmTransient.lv2" ] || { echo "no LV2 bundle in $lv2"; exit 2; }

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/home"
env HOME="$scratch/home" LV2_PATH="$lv2" PELM_ARDOUR_SESSION="$scratch/session" \
    "$lua" "$root/tools/ardour/bypass.lua" 2>&1 | grep -E '^(neither|both|Ardour|the plug-in|PASS|FAIL|Error)' 
exit "${PIPESTATUS[0]}"
