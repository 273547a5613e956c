#!/usr/bin/env bash
# Checks that Ardour 7 compensates the latency the plug-in reports for its lookahead, headless
# (apt-get install ardour): a recorded click train exported through the plug-in at every lookahead
# choice must land on the same samples as without it (latency.lua says how). Ardour reads the
# given bundle only, in a home folder of its own.
#
#   tools/ardour/latency.sh [FOLDER_HOLDING_PelmTransient.lv2]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
lv2="$(cd "${1:-$root/build/PelmTransient_artefacts/Release/LV2}" && pwd)"
lua="$(command -v ardour7-lua || true)"
[ -n "$lua" ] || { echo "ardour7-lua not found (apt-get install ardour)"; exit 2; }
[ -d "$lv2/PelmTransient.lv2" ] || { echo "no LV2 bundle in $lv2"; exit 2; }

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/home"
env HOME="$scratch/home" LV2_PATH="$lv2" PELM_ARDOUR_SESSION="$scratch/session" \
    "$lua" "$root/tools/ardour/latency.lua" 2>&1 | grep -E '^(no plug-in|lookahead|PASS|FAIL|Error)'
exit "${PIPESTATUS[0]}"
