#!/usr/bin/env bash
# Checks that Ardour 7 compensates the latency the plug-in reports for its lookahead, headless
# (apt-get install ardour): a recorded click train exported through the plug-in at every lookahead
# choice must land on the same samples as without it (latency.lua says how). Ardour reads the
# given bundle only, in a home folder of its own.
#
#   tools/ardour/latency.sh [BUILD_DIR | FOLDER_HOLDING_PelmTransient.lv2]
set -uo pipefail
source "$(dirname "$0")/common.sh"

# one step of latency.lua; its result line, or its errors. Ardour 7.3 corrupts its heap now and
# then around an export, with or without the plug-in on the track, and aborts: after the result,
# the result stands; before it, the step runs once more.
step() {
    local attempt status
    for attempt in 1 2; do
        [ "$1" = record ] && rm -rf "$scratch/session"
        ardour_lua latency.lua PELM_STEP="$1" >"$scratch/log" 2>&1
        status=$?
        grep -E '^(recorded|no plug-in|lookahead)' "$scratch/log" && return 0
        [ "$status" -gt 128 ] && [ "$attempt" = 1 ] && echo "(Ardour aborted before the result of step $1: once more)" >&2 && continue
        { grep -E '^Error|corrupt|free\(\)' "$scratch/log" || tail -n 3 "$scratch/log"; } >&2
        return 1
    done
}

step record >/dev/null || { echo "FAIL: the click train was not recorded"; exit 1; }
dry="$(step dry)" || { echo "FAIL: the export without the plug-in failed"; exit 1; }
echo "$dry"
[[ "$dry" == *"clicks at "[0-9]* ]] || { echo "FAIL: no click in the recording"; exit 1; }
failures=0
for choice in 0 1 2 3 4; do
    if ! result="$(step "$choice")" || [[ "$result" != *"clicks at "* ]]; then
        echo "${result:-lookahead choice $choice: no result}  FAILED"
    elif [ "${result##*clicks at }" != "${dry##*clicks at }" ]; then
        echo "$result  MOVED"
    else
        echo "$result  ok"
        continue
    fi
    failures=$((failures + 1))
done
[ "$failures" = 0 ] && echo PASS || { echo FAIL; exit 1; }
