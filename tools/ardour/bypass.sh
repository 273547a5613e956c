#!/usr/bin/env bash
# Checks both bypass switches of the built LV2 in Ardour 7, headless (apt-get install ardour):
# Ardour's own bypass and the plug-in's "Bypass" parameter (bypass.lua says how). Ardour reads
# the bundle of the given build only, in a home folder of its own.
#
#   tools/ardour/bypass.sh [BUILD_DIR | FOLDER_HOLDING_PelmTransient.lv2]
set -euo pipefail
source "$(dirname "$0")/common.sh"

ardour_lua bypass.lua 2>&1 | grep -E '^(neither|both|Ardour|the plug-in|PASS|FAIL|Error)' 
exit "${PIPESTATUS[0]}"
