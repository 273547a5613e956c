#!/usr/bin/env bash
# The fuzz targets (tests/fuzz/), built with clang 14's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/, and run from the corpus kept in tests/corpus/.
#
#   tools/fuzz.sh run [SECONDS]       each target for SECONDS (default 20) after replaying its whole
#                                     corpus, all at once; fails on a crash, a leak, an input
#                                     slower than 10 s, or more than 2 GB of memory
#   tools/fuzz.sh merge NAME DIR...   adds to NAME's kept corpus the inputs in DIR... that reach
#                                     code the corpus does not (a run leaves its new inputs in
#                                     build-fuzz/work/NAME/)
#   tools/fuzz.sh coverage            the readers' line coverage over the kept corpus (llvm-cov,
#                                     a build of its own in build-fuzz-cov/)
#
# The run is bounded so that the stage (the build included) stays near three minutes on two
# cores: the replay checks every input ever kept, and 20 s of new mutations (a few hundred
# thousand inputs a target) catch a change that breaks what the corpus reaches. Finding new
# inputs is for long runs, whose finds `merge` keeps.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
source tools/deps.sh

# NAME|kept corpus folders (the first receives merged inputs)|options. A new reader's target is
# a line here and one in tests/fuzz/CMakeLists.txt.
targets=(
    "state|tests/corpus/state-fuzz tests/corpus/state|-max_len=1048576"
    "window_size|tests/corpus/window-size|"
    "lv2_state|tests/corpus/lv2-state|-max_len=1048576"
    "preset|tests/fuzz/corpus/preset|-max_len=1100000"
)
build="$root/build-fuzz"
jobs="$(pelm_jobs)"
export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

field() { cut -d'|' -f"$2" <<<"$1"; }
entry() {
    local t
    for t in "${targets[@]}"; do [ "$(field "$t" 1)" = "$1" ] && { echo "$t"; return; }; done
    echo "fuzz.sh: no target $1 (have: $(for t in "${targets[@]}"; do printf '%s ' "$(field "$t" 1)"; done))" >&2
    exit 1
}

configure_and_build() {
    local dir="$1"; shift
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang-14 \
        -DCMAKE_CXX_COMPILER=clang++-14 -DPELM_FUZZ=ON -DPELM_TESTS=OFF -DPELM_BENCH=OFF -DPELM_CLAP=OFF "$@" >/dev/null
    local names=() t
    for t in "${targets[@]}"; do names+=("pelm_$(field "$t" 1)_fuzz"); done
    cmake --build "$dir" -j "$jobs" --target "${names[@]}"
}

run_one() {
    local t="$1" seconds="$2" name corpus options work
    name="$(field "$t" 1)"; corpus="$(field "$t" 2)"; options="$(field "$t" 3)"
    work="$build/work/$name"
    mkdir -p "$work/new"
    # new inputs go to the work folder, the kept corpus is only read; the plug-in's own messages
    # about refused input (stderr) are left out, the sanitizers' reports are not
    # shellcheck disable=SC2086
    if "$build/tests/fuzz/pelm_${name}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -close_fd_mask=2 -print_final_stats=1 -artifact_prefix="$work/" $options "$work/new" $corpus \
        >"$work/log" 2>&1; then
        echo "ok   $name: $(grep -m1 -o 'stat::number_of_executed_units: [0-9]*' "$work/log" | grep -o '[0-9]*$')" \
            "inputs in ${seconds} s, $(ls "$work/new" | wc -l) new (in $work/new)"
    else
        echo "FAIL $name (log $work/log):"
        grep -E 'ERROR|SUMMARY|Test unit written|ALARM|leak|out-of-memory' "$work/log" | head -20
        echo "  reproduce: $build/tests/fuzz/pelm_${name}_fuzz $work/<the file named above>"
        return 1
    fi
}

do_run() {
    local seconds="${1:-20}" t pids=() failed=0
    pelm_install_deps
    configure_and_build "$build" -DPELM_SANITIZE=address,undefined
    rm -rf "$build/work"
    # all at once, so that the stage takes the same time on any machine (fewer inputs on fewer cores)
    for t in "${targets[@]}"; do
        run_one "$t" "$seconds" &
        pids+=($!)
    done
    for t in "${pids[@]}"; do wait "$t" || failed=1; done
    [ "$failed" = 0 ] || { echo "fuzz.sh: a target failed"; exit 1; }
}

do_merge() {
    local t name kept
    t="$(entry "${1:?merge NAME DIR...}")"; shift
    name="$(field "$t" 1)"; kept="$(field "$t" 2 | cut -d' ' -f1)"
    [ -x "$build/tests/fuzz/pelm_${name}_fuzz" ] || configure_and_build "$build" -DPELM_SANITIZE=address,undefined
    # shellcheck disable=SC2046
    "$build/tests/fuzz/pelm_${name}_fuzz" -merge=1 -close_fd_mask=2 $(field "$t" 3) "$kept" "$@" 2>&1 | grep -E 'MERGE-OUTER: [0-9]+ new files'
    echo "kept in $kept: $(ls "$kept" | wc -l) files (git add $kept)"
}

do_coverage() {
    local cov="$root/build-fuzz-cov" t name objects=() profiles=()
    pelm_install_deps
    # with ASan as in the runs: its runtime also serves the fuzzer's hooks in the programs
    # libFuzzer is not linked into (the framework's LV2 helper)
    configure_and_build "$cov" -DPELM_SANITIZE=address -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" \
        -DCMAKE_C_FLAGS="-fprofile-instr-generate -fcoverage-mapping" \
        -DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate -DCMAKE_MODULE_LINKER_FLAGS=-fprofile-instr-generate
    rm -rf "$cov/profiles"; mkdir -p "$cov/profiles"
    for t in "${targets[@]}"; do
        name="$(field "$t" 1)"
        # shellcheck disable=SC2046
        LLVM_PROFILE_FILE="$cov/profiles/$name-%p.profraw" "$cov/tests/fuzz/pelm_${name}_fuzz" -runs=0 \
            -close_fd_mask=2 $(field "$t" 3) $(field "$t" 2) >/dev/null 2>&1
        objects+=(-object "$cov/tests/fuzz/pelm_${name}_fuzz")
    done
    objects+=(-object "$cov/PelmTransient_artefacts/Release/LV2/PelmTransient.lv2/libPelmTransient.so")
    llvm-profdata-14 merge -sparse "$cov"/profiles/*.profraw -o "$cov/profiles/all.profdata"
    # the build names its sources from build-fuzz-cov/..; llvm-cov is given them from the root
    local cov_args=("${objects[@]:1}" -instr-profile="$cov/profiles/all.profdata" -path-equivalence="$cov/..,$root")
    # the readers whole: the state's XML reader, the LV2's check of its saved text, the presets'
    llvm-cov-14 report "${cov_args[@]}" "$root/plugin/StateXml.cpp" "$root/plugin/lv2/Lv2Entry.cpp" \
        "$root/plugin/Presets.cpp" 2>/dev/null
    # and the readers' functions in files that hold more: the state's loader, the window-size
    # file, the framework's decoding of the LV2's text (name, then lines, missed, cover)
    llvm-cov-14 report -show-functions "${cov_args[@]}" "$root/plugin/Processor.cpp" "$root/pelm/ScaledEditor.cpp" \
        "$root/plugin/lv2/Lv2Entry.cpp" "$(sed -n 's/^JUCE_MODULES_DIR:[A-Z]*=//p' "$cov/CMakeCache.txt")/juce_core/memory/juce_MemoryBlock.cpp" \
        "$(sed -n 's/^JUCE_MODULES_DIR:[A-Z]*=//p' "$cov/CMakeCache.txt")/juce_audio_plugin_client/LV2/juce_LV2_Client.cpp" 2>/dev/null \
        | awk 'NF >= 10 && $(NF-8) ~ /^[0-9]+$/ { name = $1; for (i = 2; i <= NF - 9; ++i) name = name " " $i; print name "\t" $(NF-5) "\t" $(NF-4) "\t" $(NF-3) }' \
        | c++filt | grep -v 'operator()' | grep -E 'loadState|setStateInformation|readScale|scaleFromText|sizeFits|GuardedRetrieve|restore|fromBase64|::retrieve' \
        | column -t -s $'\t'
}

case "${1:-run}" in
    run) do_run "${2:-20}" ;;
    merge) shift; do_merge "$@" ;;
    coverage) do_coverage ;;
    *) sed -n '2,/^set -euo/p' "$0" | sed '$d'; exit 1 ;;
esac
