#!/usr/bin/env bash
# Checks that an Ardour 7 session saved with an older build of the LV2 opens with a newer one as it
# was, headless (apt-get install ardour): the plug-in there, enabled, with the settings saved, its
# main input and output mapped as before, and an export of the session the same as the older
# build's (session.lua says how). The key input moved the output and control ports' indices, the
# ports' symbols stayed: this is what a user's sessions from before rely on.
#
#   tools/ardour/session.sh OLD_BUILD_DIR | FOLDER_HOLDING_THE_OLD_PelmTransient.lv2 [NEW_BUILD_DIR | FOLDER]
set -uo pipefail
[ $# -ge 1 ] || { sed -n 's/^#   //p' "$0"; exit 2; }
old="$1"
[ -d "$old/PelmTransient.lv2" ] || old="$old/PelmTransient_artefacts/Release/LV2"
[ -d "$old/PelmTransient.lv2" ] || { echo "no LV2 bundle in $1"; exit 2; }
old="$(cd "$old" && pwd)"
source "$(dirname "$0")/common.sh" "${2:-}"

# one step of session.lua with the bundle in the given folder; its result lines, or its errors.
# Ardour 7.3 corrupts its heap now and then around an export and aborts (see latency.sh): before
# the result, the step runs once more, the old build's from a new recording, as its session may be
# saved already.
step() {
    local attempt status result="^($1 export|$1: FAIL)"
    [ "$1" = new ] && result="^(PASS|FAIL)"
    for attempt in 1 2; do
        if [ "$1" = record ] || { [ "$1" = old ] && [ "$attempt" = 2 ]; }; then
            rm -rf "$scratch/session"
            ardour_lua session.lua PELM_STEP=record LV2_PATH="$old" >"$scratch/log" 2>&1
            grep -E '^recorded' "$scratch/log" || { tail -n 3 "$scratch/log" >&2; return 1; }
            [ "$1" = record ] && return 0
        fi
        ardour_lua session.lua PELM_STEP="$1" LV2_PATH="$2" >"$scratch/log" 2>&1
        status=$?
        if grep -qE "$result" "$scratch/log"; then
            grep -E "^($1|new against|PASS|FAIL)" "$scratch/log"
            ! grep -q FAIL "$scratch/log"
            return
        fi
        [ "$status" -gt 128 ] && [ "$attempt" = 1 ] && echo "(Ardour aborted before the result of step $1: once more)" && continue
        grep -E "^$1" "$scratch/log"
        { grep -E '^Error|corrupt|free\(\)' "$scratch/log" || tail -n 3 "$scratch/log"; } >&2
        return 1
    done
}

echo "old bundle: $old"
echo "new bundle: $lv2"
step record || { echo "FAIL: the drum track was not recorded"; exit 1; }
step old "$old" || { echo "FAIL: the old build's session was not made"; exit 1; }
step new "$lv2" || { echo "FAIL"; exit 1; }
