#!/usr/bin/env bash
# Runs the plug-in validators that users and hosts trust on the built VST3, LV2 and CLAP:
#   pluginval at strictness 10 without a display, again with its editor tests on a virtual
#   display, and repeated in random order; Steinberg's VST 3 validator; lv2_validate; clap-info,
#   whose JSON is checked for the CLAP's id, features, ports and parameter count.
# Where a validator lives comes from the environment (PELM_PLUGINVAL, PELM_VST3_VALIDATOR,
# PELM_CLAP_INFO; a relative path is taken from the repository's root); lv2_validate is found on
# PATH. A validator that is not there, or a CLAP that was not built, is reported in one line and
# skipped.
#
#   tools/validators.sh BUILD_DIR
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
artefacts="$build/PelmTransient_artefacts/Release"
vst3="$artefacts/VST3/PelmTransient.vst3"
lv2="$artefacts/LV2/PelmTransient.lv2"
clap="$artefacts/CLAP/PelmTransient.clap"
logs="$build/validators"
rm -rf "$logs"
mkdir -p "$logs"

# pluginval's random choices, fixed so that a failure can be repeated
seed=0x2a

failed=()

resolve() {
    local path="$1"
    [ -z "$path" ] && return 1
    case "$path" in /*) ;; *) path="$root/$path" ;; esac
    [ -x "$path" ] || return 1
    echo "$path"
}

# run NAME LOG COMMAND...: runs a validator, prints its time and result, keeps its output in LOG
run() {
    local name="$1" log="$2"
    shift 2
    local start=$SECONDS
    "$@" >"$log" 2>&1
    local rc=$?
    local summary
    summary="$(grep -E '^(SUCCESS|FAILURE)$|Result: .* tests passed|Found [0-9]+ errors' "$log" | tail -n 1)"
    printf '%-44s %4ds  %s\n' "$name" $((SECONDS - start)) "${summary:-exit code $rc}"
    if [ $rc -ne 0 ]; then
        grep -E '!!!|ERROR|error:|FAILED' "$log" | head -n 40
        echo "   (whole output: $log)"
        failed+=("$name")
    fi
}

# pluginval reads the user's LV2 folders too, where an installed copy of the plug-in would be
# taken for the one under test: each run gets a home of its own.
pluginval_run() {
    local name="$1"
    shift
    local home
    home="$(mktemp -d)"
    run "$name" "$logs/$(echo "$name" | tr ' /' '__').log" env HOME="$home" XDG_CONFIG_HOME="$home/.config" "$@"
    rm -rf "$home"
}

# Tests left out of the randomised runs, where the tool itself is wrong about this plug-in:
# - its state restoration test sets every automatable parameter to a random value, the VST3
#   "Program" parameter (the framework's program change, kIsProgramChange) included, and expects
#   each to come back from the saved state. Selecting a program sets the other parameters, which
#   is what a program change is for, and the saved state holds the parameters, not the program.
# - its LV2 host (JUCE 8.0.3) does not read parameter values again after a state restore, so the
#   same test compares values the plug-in no longer has. tests/hosts_test.cpp checks both
#   formats' state round trip instead.
randomise_disabled="$logs/pluginval-randomise-disabled.txt"
printf 'Plugin state restoration\n' >"$randomise_disabled"

if pluginval="$(resolve "${PELM_PLUGINVAL:-}")"; then
    for plugin in "$vst3" "$lv2"; do
        format="$(basename "${plugin##*.}" | tr a-z A-Z)"
        pluginval_run "pluginval $format strictness 10" \
            env -u DISPLAY "$pluginval" --strictness-level 10 --random-seed "$seed" --skip-gui-tests \
            --validate "$plugin"
        if command -v xvfb-run >/dev/null; then
            pluginval_run "pluginval $format strictness 10 + editor" \
                xvfb-run -a -s '-screen 0 1280x1024x24' "$pluginval" --strictness-level 10 --random-seed "$seed" \
                --timeout-ms 600000 --validate "$plugin"
        else
            echo "pluginval $format editor tests: skipped, xvfb-run is not installed"
        fi
        pluginval_run "pluginval $format repeat 3, random order" \
            env -u DISPLAY "$pluginval" --strictness-level 10 --random-seed "$seed" --skip-gui-tests \
            --repeat 3 --randomise --disabled-tests "$randomise_disabled" --validate "$plugin"
    done
else
    echo "pluginval: not found (PELM_PLUGINVAL=${PELM_PLUGINVAL:-unset}), skipped"
fi

if validator="$(resolve "${PELM_VST3_VALIDATOR:-}")"; then
    home="$(mktemp -d)"
    run "vst3-validator -e VST3" "$logs/vst3-validator.log" env HOME="$home" XDG_CONFIG_HOME="$home/.config" "$validator" -e "$vst3"
    rm -rf "$home"
else
    echo "vst3-validator: not found (PELM_VST3_VALIDATOR=${PELM_VST3_VALIDATOR:-unset}), skipped"
fi

# lv2_validate checks the bundle's Turtle against the LV2 vocabularies. Errors that only the
# framework's generated Turtle causes are tolerated by name (listed in the README); any other
# error fails. Each error is reduced to "message | predicate | object", as subjects are often
# blank nodes with changing names.
lv2_tolerated=(
    # the plug-in is not declared a doap:Project, the domain of doap:maintainer and doap:release
    'Subject not in domain <http://usefulinc.com/ns/doap#Project> \| http://usefulinc.com/ns/doap#(maintainer|release) \|'
    # ui.ttl lists the ui:noUserResize feature as extension data and opts:interface as a feature
    'Object not in range <http://lv2plug.in/ns/lv2core#ExtensionData> \| http://lv2plug.in/ns/lv2core#extensionData \| http://lv2plug.in/ns/extensions/ui#noUserResize$'
    'Object not in range <http://lv2plug.in/ns/lv2core#Feature> \| http://lv2plug.in/ns/lv2core#optionalFeature \| http://lv2plug.in/ns/ext/options#interface$'
    # choice parameters, which are patch parameters rather than ports, get a port property
    'Subject not in domain <http://lv2plug.in/ns/lv2core#Port> \| http://lv2plug.in/ns/lv2core#portProperty \| http://lv2plug.in/ns/lv2core#enumeration$'
    # ... and so do the parameters that are not automatable, in the same way (tools/lv2_host_hints.py):
    # LV2 has no other word for it
    'Subject not in domain <http://lv2plug.in/ns/lv2core#Port> \| http://lv2plug.in/ns/lv2core#portProperty \| http://lv2plug.in/ns/ext/port-props#notAutomatic$'
    # presets name their program by a property of the framework's that is defined nowhere
    '(Use of undefined property|Property <[^>]*:Program> has no label) \| [^ ]*:Program \|'
)

if command -v lv2_validate >/dev/null && command -v sord_validate >/dev/null; then
    log="$logs/lv2_validate.log"
    start=$SECONDS
    lv2_validate "$lv2"/*.ttl >"$log" 2>&1
    errors="$(awk '/^error:/ { if (m != "") print m " | " p " | " o; m = substr($0, 8); n = 0; next }
                   m != "" && /^ +/ { n++; sub(/^ +/, ""); if (n == 2) p = $0; if (n == 3) o = $0 }
                   END { if (m != "") print m " | " p " | " o }' "$log")"
    pattern="$(IFS='|'; echo "${lv2_tolerated[*]}")"
    unexpected="$(printf '%s\n' "$errors" | grep -v '^$' | grep -Ev "$pattern")"
    total="$(printf '%s\n' "$errors" | grep -c .)"
    unknown="$(printf '%s\n' "$unexpected" | grep -c .)"
    printf '%-44s %4ds  %s\n' "lv2_validate LV2" $((SECONDS - start)) \
        "$total errors, $unknown of them not known faults of the framework's generated Turtle"
    if [ -n "$unexpected" ] || ! grep -q 'Found [0-9]* errors\|No errors' "$log"; then
        printf '%s\n' "$unexpected"
        echo "   (whole output: $log)"
        failed+=("lv2_validate")
    fi
else
    echo "lv2_validate: not found (Debian packages lv2-dev and sordi), skipped"
fi

# clap-info loads the CLAP, creates an instance and reports it as JSON; the parameters it lists
# must be the processor's (pelm-render --list prints those).
if [ ! -f "$clap" ]; then
    echo "clap-info: no CLAP in $build (configured without clap-juce-extensions), skipped"
elif clapinfo="$(resolve "${PELM_CLAP_INFO:-}")"; then
    home="$(mktemp -d)"
    json="$logs/clap-info.json"
    run "clap-info CLAP" "$logs/clap-info.log" env HOME="$home" XDG_CONFIG_HOME="$home/.config" "$clapinfo" -o "$json" "$clap"
    rm -rf "$home"
    expected_params="$("$build/tools/pelm-render" --list | grep -c .)"
    if ! python3 - "$json" "$expected_params" >>"$logs/clap-info.log" 2>&1 <<'PY'
import json, sys
plugin = json.load(open(sys.argv[1]))["plugins"][0]
ext = plugin["extensions"]
ports = ext["clap.audio-ports"]
inputs, outputs = ports["input-ports"], ports["output-ports"]
main = lambda p: "CLAP_AUDIO_PORT_IS_MAIN" in p["flags"].get("fields", [])
checks = {
    "id": plugin["descriptor"]["id"] == "audio.pelm.transient",
    "features": plugin["descriptor"]["features"] == ["audio-effect", "transient-shaper", "stereo", "mono"],
    # one stereo main port each way; any further input is a side-chain
    "ports": len(outputs) == ports["output-port-count"] == 1 and main(outputs[0]) and outputs[0]["channel-count"] == 2
             and len(inputs) == ports["input-port-count"] >= 1 and main(inputs[0]) and inputs[0]["channel-count"] == 2
             and not any(main(p) for p in inputs[1:]),
    "parameter count": ext["clap.params"]["param-count"] == int(sys.argv[2]),
    "one bypass": sum("bypass" in p.get("flags", []) for p in ext["clap.params"]["param-info"]) == 1,
}
for name, ok in checks.items():
    print(("ok     " if ok else "WRONG  ") + name)
sys.exit(0 if all(checks.values()) else 1)
PY
    then
        grep WRONG "$logs/clap-info.log"
        echo "   (whole output: $logs/clap-info.log)"
        failed+=("clap-info")
    fi
else
    echo "clap-info: not found (PELM_CLAP_INFO=${PELM_CLAP_INFO:-unset}), skipped"
fi

if [ ${#failed[@]} -ne 0 ]; then
    echo "validators failed: ${failed[*]}"
    exit 1
fi
