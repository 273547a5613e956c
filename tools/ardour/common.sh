# Sourced by the Ardour checks: finds Ardour's headless Lua tool and the LV2 bundle to load, and
# makes a scratch folder with a home of its own, so that Ardour reads that bundle only and none of
# the user's settings. Sets root, lua, lv2 and scratch.
#
# The argument names a build folder or a folder holding PelmTransient.lv2; by default the build.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
given="${1:-$root/build}"
if [ -d "$given/PelmTransient.lv2" ]; then
    lv2="$(cd "$given" && pwd)"
else
    lv2="$given/PelmTransient_artefacts/Release/LV2"
fi
lua="$(command -v ardour7-lua || true)"
[ -n "$lua" ] || { echo "ardour7-lua not found (apt-get install ardour)"; exit 2; }
[ -d "$lv2/PelmTransient.lv2" ] || { echo "no LV2 bundle in $lv2"; exit 2; }

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/home"

# ardour_lua SCRIPT [NAME=value ...]: runs one of the Lua scripts here in Ardour, with the
# environment they read and any more given
ardour_lua() {
    env HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" LV2_PATH="$lv2" PELM_ARDOUR_SESSION="$scratch/session" \
        PELM_ARDOUR_TOOLS="$root/tools/ardour" "${@:2}" "$lua" "$root/tools/ardour/$1"
}
