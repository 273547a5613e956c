#!/usr/bin/env bash
# The Windows x86-64 build, made here with MinGW-w64 and tested under Wine.
#
#   tools/windows.sh build [JUCE_TARBALL]   the VST3, the CLAP, the Standalone .exe and pelm-render.exe,
#                                           the installer (package/pelm-transient-<version>-win64.exe),
#                                           pelm-clap-render.exe and the engine's tests (tests/dsp)
#   tools/windows.sh check                  their export tables, the DLLs they import and their
#                                           hardening (ASLR, high entropy, DEP, stack protector)
#   tools/windows.sh test                   under Wine: Steinberg's VST 3 validator, the engine's tests,
#                                           pelm-render.exe against the Linux pelm-render, the CLAP
#                                           against the Linux one, the window's snapshots against the
#                                           Linux ones, the Standalone's window, and the installer's
#                                           silent install and uninstall
#   tools/windows.sh all [JUCE_TARBALL]     the three in turn
#
# JUCE_TARBALL is a JUCE 7.0.5 release tree (default ../shared/juce-7.0.5.tar.xz beside the
# clone): Debian's JUCE leaves out the image and zip libraries the framework bundles, which Windows
# needs. It is unpacked into the build folder, always to the same place, so that the compiler cache
# recognises its sources from one run to the next. The CLAP comes from PELM_CLAP_TARBALL (default
# ../shared/clap-juce-extensions-0.26.0-108.tar.xz). The build folder is PELM_WINDOWS_BUILD
# (default build-win64, the engine's tests beside it in build-win64-dsp), the validator
# PELM_VST3_VALIDATOR_EXE (default ../shared/validators/vst3-validator.exe), and the Linux
# pelm-render to compare with PELM_LINUX_RENDER (default build/tools/pelm-render, built when
# missing), with pelm-clap-render and the CLAP beside it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
shared="$(dirname "$root")/shared"
cd "$root"
source tools/deps.sh

build="${PELM_WINDOWS_BUILD:-$root/build-win64}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
clap_tarball="${PELM_CLAP_TARBALL:-$shared/clap-juce-extensions-0.26.0-108.tar.xz}"
validator="${PELM_VST3_VALIDATOR_EXE:-$shared/validators/vst3-validator.exe}"
linux_render="${PELM_LINUX_RENDER:-$root/build/tools/pelm-render}"
case "$linux_render" in /*) ;; *) linux_render="$root/$linux_render" ;; esac
jobs="$(pelm_jobs)"
targets=(PelmTransient_VST3 PelmTransient_CLAP PelmTransient_Standalone pelm-render pelm-clap-render pelm_manual)
artefacts="$build/PelmTransient_artefacts/Release"
dsp_build="$build-dsp"

# each step's heading says how long the run has taken so far
step() { echo "== $* ($((SECONDS / 60)) min $((SECONDS % 60)) s in)"; }
fail() { echo "windows.sh: $*" >&2; exit 1; }

installer() {
    local version
    version="$(sed -n 's/^project(PelmTransient VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
    echo "$build/package/pelm-transient-$version-win64.exe"
}

binaries() {
    printf '%s\n' "$artefacts/VST3/PelmTransient.vst3/Contents/x86_64-win/PelmTransient.vst3" \
        "$artefacts/CLAP/PelmTransient.clap" "$artefacts/Standalone/PelmTransient.exe" "$build/tools/pelm-render.exe" \
        "$build/tools/pelm-clap-render.exe"
}

do_build() {
    pelm_install_deps "${pelm_windows_packages[@]}"
    local tarball="${1:-$shared/juce-7.0.5.tar.xz}"
    case "$tarball" in /*) ;; *) tarball="$PWD/$tarball" ;; esac
    [ -f "$tarball" ] || fail "no JUCE tarball at $tarball"
    [ -f "$clap_tarball" ] || fail "no clap-juce-extensions archive at $clap_tarball"

    # unpacked again only when the tarball is another one, so that an unchanged tree keeps its
    # timestamps and nothing is rebuilt
    local src="$build/juce-src" hash
    hash="$(sha256sum "$tarball" | cut -d' ' -f1)"
    if [ "$(cat "$src/.tarball" 2>/dev/null)" != "$hash" ]; then
        step "Unpacking $(basename "$tarball")"
        rm -rf "$src"
        mkdir -p "$src"
        tar -xf "$tarball" -C "$src"
        echo "$hash" >"$src/.tarball"
    fi
    local juce
    juce="$(find "$src" -mindepth 2 -maxdepth 2 -name CMakeLists.txt -printf '%h\n' | head -n 1)"
    [ -n "$juce" ] || fail "no JUCE tree in $tarball"
    [ -f "$juce/modules/juce_graphics/image_formats/pnglib/png.h" ] \
        || fail "$tarball has no bundled libpng: the Windows build needs JUCE as released, not Debian's"

    # the framework builds juceaide with the build machine's compiler during the first configure
    step "Configure (MinGW-w64, JUCE from $juce)"
    mkdir -p "$build"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
        -DPELM_JUCE_DIR="$juce" -DPELM_TESTS=OFF -DPELM_BENCH=OFF \
        -DPELM_CLAP_EXTENSIONS_URL="$clap_tarball" >"$build/configure.log" \
        || { tail -n 30 "$build/configure.log"; fail "configuration failed (log $build/configure.log)"; }
    grep -E '^-- CLAP' "$build/configure.log" || true

    step "Build (${targets[*]})"
    cmake --build "$build" -j "$jobs" --target "${targets[@]}"
    binaries

    step "Installer (CPack, NSIS)"
    rm -rf "$build/package"
    (cd "$build" && cpack -G NSIS >"$build/cpack.log" 2>&1) || { tail -n 30 "$build/cpack.log"; fail "the installer was not made (log $build/cpack.log)"; }
    installer

    # the engine's tests alone, with GoogleTest from its sources, as for arm64: once as shipped
    # (AVX2 where the processor has it, held to the SSE2 baseline's bits) and once with the
    # scalar fallback forced, as on Linux
    step "Engine tests (pelm_dsp_tests.exe, native and scalar)"
    cmake -S tests/dsp -B "$dsp_build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
    cmake --build "$dsp_build" -j "$jobs"
    cmake -S tests/dsp -B "$dsp_build-scalar" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
        -DPELM_SIMD_FORCE_SCALAR=ON >/dev/null
    cmake --build "$dsp_build-scalar" -j "$jobs"
}

# Windows' own DLLs, which every Windows has: anything else (MinGW's libstdc++, libgcc or
# winpthread above all) would have to be shipped beside the plug-in
system_dlls=(advapi32 comctl32 comdlg32 crypt32 dwmapi dxgi gdi32 imm32 iphlpapi kernel32 msvcrt ole32 oleaut32
    opengl32 rpcrt4 setupapi shell32 shlwapi user32 uuid version winhttp wininet winmm ws2_32 wsock32)

check_binary() {
    local binary="$1" exports="$2" dump names dlls bad=0
    [ -f "$binary" ] || fail "missing $binary (run tools/windows.sh build first)"
    dump="$(x86_64-w64-mingw32-objdump -p "$binary")" || fail "objdump could not read $binary"

    # the names in the export table, sorted, on one line
    names="$(awk '/^\[Ordinal\/Name Pointer\] Table/ { on = 1; next } on && /^[ \t]*\[/ { print $NF; next } on { on = 0 }' <<<"$dump" | sort | tr '\n' ' ')"
    names="${names% }"
    if [ "$names" != "$exports" ]; then
        echo "FAIL $(basename "$binary") exports: ${names:-nothing} (want: ${exports:-nothing})"
        bad=1
    fi

    dlls="$(awk '/DLL Name:/ { print tolower($3) }' <<<"$dump" | sort -u)"
    local dll
    for dll in $dlls; do
        if [[ " ${system_dlls[*]} " != *" ${dll%.dll} "* ]]; then
            echo "FAIL $(basename "$binary") imports $dll, which is not a Windows system DLL"
            bad=1
        fi
    done
    # the hardening (cmake/Hardening.cmake), from the PE header: ASLR with 64-bit entropy and DEP,
    # and the stack protector's handler, which the static libssp brings in only for code that calls it
    local flag
    for flag in DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; do
        if ! awk '/^DllCharacteristics/ { on = 1; next } on && /^[ \t]+[A-Z_]+$/ { print $1; next } on { on = 0 }' <<<"$dump" \
            | grep -qx "$flag"; then
            echo "FAIL $(basename "$binary") lacks $flag in its DllCharacteristics"
            bad=1
        fi
    done
    # (the symbols read whole first: grep -q stopping at its match would cut nm's pipe short)
    local symbols
    symbols="$(x86_64-w64-mingw32-nm "$binary" 2>/dev/null || true)"
    if ! grep -q ' __stack_chk_fail$' <<<"$symbols"; then
        echo "FAIL $(basename "$binary") has no stack protector (__stack_chk_fail)"
        bad=1
    fi
    local imports
    imports="$(tr '\n' ' ' <<<"$dlls")"
    [ "$bad" = 0 ] && echo "ok   $(basename "$binary"): exports ${names:-nothing}; imports ${imports% };" \
        "$(awk '/^DllCharacteristics/ { print $2 }' <<<"$dump") (DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT), stack protector"
    return "$bad"
}

do_check() {
    pelm_install_deps "${pelm_windows_packages[@]}"
    step "Export tables, imported DLLs, hardening"
    local vst3 clap exe render clap_render bad=0
    { read -r vst3; read -r clap; read -r exe; read -r render; read -r clap_render; } < <(binaries)
    check_binary "$vst3" "ExitDll GetPluginFactory InitDll" || bad=1
    check_binary "$clap" "clap_entry" || bad=1
    check_binary "$exe" "" || bad=1
    check_binary "$render" "" || bad=1
    check_binary "$clap_render" "" || bad=1
    [ -f "$(installer)" ] || { echo "FAIL no installer at $(installer)"; bad=1; }
    [ "$bad" = 0 ] || fail "the binaries export or import more than they should, or lack their hardening"
}

do_test() {
    pelm_install_deps "${pelm_windows_packages[@]}"
    [ -f "$validator" ] || fail "no VST 3 validator at $validator"
    local vst3_bundle="$artefacts/VST3/PelmTransient.vst3" render_exe="$build/tools/pelm-render.exe"
    [ -d "$vst3_bundle" ] && [ -f "$render_exe" ] || fail "missing Windows binaries (run tools/windows.sh build first)"

    local linux_clap_render linux_clap
    linux_clap_render="$(dirname "$linux_render")/pelm-clap-render"
    linux_clap="$(dirname "$(dirname "$linux_render")")/PelmTransient_artefacts/Release/CLAP/PelmTransient.clap"
    if [ ! -x "$linux_render" ] || [ ! -x "$linux_clap_render" ] || [ ! -f "$linux_clap" ]; then
        [ -z "${PELM_LINUX_RENDER:-}" ] || fail "no pelm-render, pelm-clap-render and CLAP at $linux_render"
        step "Linux pelm-render, pelm-clap-render and CLAP (build/, Release)"
        pelm_install_deps
        [ -f build/CMakeCache.txt ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DPELM_CLAP_EXTENSIONS_URL="$clap_tarball" >/dev/null
        cmake --build build -j "$jobs" --target pelm-render pelm-clap-render
    fi

    # a Wine prefix of the run's own, removed after it, so that nothing of the user's Wine (or of
    # an earlier run) takes part (global: the trap that removes it runs after this function returns)
    work="$(mktemp -d "${TMPDIR:-/tmp}/pelm-windows.XXXXXX")"
    export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
    step "Wine prefix"
    xvfb-run -a wineboot -i >/dev/null 2>&1
    wineserver -w

    step "Steinberg's VST 3 validator"
    local log="$build/vst3-validator.log" bundle_path
    bundle_path="$(winepath -w "$vst3_bundle")"
    # the plug-in's message thread wants a window station with a display
    local rc=0
    xvfb-run -a wine "$validator" -e "$bundle_path" >"$log" 2>&1 || rc=$?
    local summary
    summary="$(grep -E 'Result: [0-9]+ tests passed, [0-9]+ tests failed' "$log" | tail -n 1 || true)"
    echo "${summary:-no result line} (exit $rc, log $log)"
    [ "$rc" = 0 ] && [[ "$summary" =~ passed,\ 0\ tests\ failed ]] || fail "the VST 3 validator failed: $log"

    local dir
    for dir in "$dsp_build" "$dsp_build-scalar"; do
        step "Engine tests under Wine ($(basename "$dir"))"
        [ -f "$dir/pelm_dsp_tests.exe" ] || fail "missing $dir/pelm_dsp_tests.exe (run tools/windows.sh build first)"
        local dsp_log="$dir/pelm_dsp_tests.log"
        rc=0
        wine "$dir/pelm_dsp_tests.exe" --gtest_brief=1 >"$dsp_log" 2>&1 || rc=$?
        tail -n 20 "$dsp_log"
        [ "$rc" = 0 ] || fail "the engine's tests failed under Wine (exit $rc, log $dsp_log)"
    done

    step "pelm-render.exe against $linux_render"
    xvfb-run -a python3 tools/render_compare.py "$linux_render" "wine $render_exe" --workdir "$work/render"
    wineserver -w

    step "The CLAP in the project's own host, against the Linux CLAP"
    xvfb-run -a python3 tools/clap_compare.py "$linux_clap_render" "$linux_clap" \
        "wine $build/tools/pelm-clap-render.exe" "$artefacts/CLAP/PelmTransient.clap" --workdir "$work/clap"
    wineserver -w

    step "The window's snapshots against the Linux ones"
    # the window at 100 and 200 %, and at 100 % with a host's scale of 2 (a display at 200 %)
    local size percent host name
    mkdir -p "$work/snap"
    for size in 100:1 200:1 100:2; do
        percent="${size%:*}" host="${size#*:}" name="${size/:/-x}"
        (cd "$work/snap" && "$linux_render" -o linux.wav --set bands=On lattack=50 --snapshot "linux-$name.png" \
            --scale "$percent" --host-scale "$host" >/dev/null)
        (cd "$work/snap" && xvfb-run -a wine "$render_exe" -o windows.wav --set bands=On lattack=50 \
            --snapshot "windows-$name.png" --scale "$percent" --host-scale "$host" >/dev/null)
        echo -n "$percent %, host scale $host: "
        python3 tools/snapshot_compare.py "$work/snap/linux-$name.png" "$work/snap/windows-$name.png" \
            || fail "the Windows snapshot at $percent %, host scale $host, is not the Linux one (pictures in $work/snap)"
        cp "$work/snap/linux-$name.png" "$work/snap/windows-$name.png" "$build/"
    done
    wineserver -w

    step "Standalone window"
    xvfb-run -a "$0" standalone-window "$artefacts/Standalone/PelmTransient.exe"

    step "Installer: silent install and uninstall"
    install_check "$(installer)"
}

# The installer, silently: every file where it belongs, the Start-menu entry and the uninstaller's
# registration; then the uninstaller, silently: nothing of it left.
install_check() {
    local setup="$1" drive program common menu
    [ -f "$setup" ] || fail "no installer at $setup (run tools/windows.sh build first)"
    drive="$WINEPREFIX/drive_c"
    program="$drive/Program Files/Pelm Transient"
    common="$drive/Program Files/Common Files"
    menu="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Pelm Transient"

    # a plug-in that cannot be replaced (here a folder in the CLAP's place, as a host's lock
    # would leave it) stops the install with a failure, not a success
    mkdir -p "$common/CLAP/PelmTransient.clap/in-the-way"
    local rc=0
    wine "$setup" /S >"$work/install-blocked.log" 2>&1 || rc=$?
    wineserver -w
    # NSIS exits with 2 where the script aborts
    [ "$rc" = 2 ] || fail "an install that could not put the CLAP in place exited with $rc, not the abort's 2"
    echo "ok   an install that cannot replace a plug-in aborts (exit $rc)"
    rm -rf "$common/CLAP/PelmTransient.clap"

    wine "$setup" /S >"$work/install.log" 2>&1 || fail "the silent install failed (log $work/install.log)"
    wineserver -w
    local want=("$program/bin/PelmTransient.exe" "$program/bin/pelm-render.exe" "$program/Uninstall.exe"
        "$common/VST3/PelmTransient.vst3/Contents/x86_64-win/PelmTransient.vst3" "$common/CLAP/PelmTransient.clap"
        "$menu/Pelm Transient.lnk" "$program/manual/index.html" "$program/manual/images/window.png"
        "$menu/Pelm Transient Manual.lnk")
    local f bad=0
    for f in "${want[@]}"; do
        if [ -f "$f" ]; then echo "ok   installed ${f#"$drive/"}"; else echo "FAIL not installed: ${f#"$drive/"}"; bad=1; fi
    done
    cmp -s "$common/VST3/PelmTransient.vst3/Contents/x86_64-win/PelmTransient.vst3" \
        "$artefacts/VST3/PelmTransient.vst3/Contents/x86_64-win/PelmTransient.vst3" \
        && cmp -s "$common/CLAP/PelmTransient.clap" "$artefacts/CLAP/PelmTransient.clap" \
        || { echo "FAIL the installed plug-ins are not the ones built"; bad=1; }
    [ -d "$program/plugins" ] && { echo "FAIL the plug-ins' staging folder is left in the program folder"; bad=1; }
    wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Pelm Transient' >"$work/reg.log" 2>&1 \
        || wine reg query 'HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall\Pelm Transient' >"$work/reg.log" 2>&1 \
        || { echo "FAIL no uninstaller registered"; bad=1; }
    grep -q 'UninstallString' "$work/reg.log" && echo "ok   uninstaller registered"
    [ "$bad" = 0 ] || fail "the install is not complete"

    # _?= runs the uninstaller in place and waits for it, rather than from a copy in the background
    wine "$program/Uninstall.exe" /S "_?=$(winepath -w "$program")" >"$work/uninstall.log" 2>&1 \
        || fail "the silent uninstall failed (log $work/uninstall.log)"
    wineserver -w
    # run in place, the uninstaller cannot remove itself: that is left to the folder's owner
    rm -f "$program/Uninstall.exe"
    rmdir "$program" 2>/dev/null || true
    for f in "${want[@]}" "$program" "$menu" "$common/VST3/PelmTransient.vst3"; do
        [ -e "$f" ] && { echo "FAIL left after uninstalling: ${f#"$drive/"}"; bad=1; }
    done
    if wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Pelm Transient' >/dev/null 2>&1 \
        || wine reg query 'HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall\Pelm Transient' >/dev/null 2>&1; then
        echo "FAIL the uninstaller is still registered"
        bad=1
    fi
    [ "$bad" = 0 ] || fail "the uninstall left something behind"
    echo "ok   uninstalled: nothing left"
}

# On the display it is given: the Standalone must open its window, the editor at its size, and
# still be running a few seconds later (no audio device here, which it must survive).
standalone_window() {
    local exe="$1" pid size="" i
    # started from a subshell, so that it is no job of this shell's to report when it is ended
    pid="$(wine "$exe" >"$work/standalone.log" 2>&1 & echo $!)"
    windowSize() { xwininfo -root -tree | awk '/"Pelm Transient": \("pelmtransient.exe"/ { print $(NF - 1); exit }'; }
    for i in $(seq 1 60); do
        size="$(windowSize)"
        [ -n "$size" ] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.5
    done
    [ -n "$size" ] || fail "the Standalone opened no window (log $work/standalone.log)"
    sleep 3
    kill -0 "$pid" 2>/dev/null || fail "the Standalone stopped after opening its window (log $work/standalone.log)"
    # the window may appear before the editor sizes it: its size once two readings agree, which
    # must hold the whole editor at 100 % (884 x 996, as tests/tr_editor.cpp pins it) in its frame
    local width=0 height=0 last=""
    for i in $(seq 1 40); do
        size="$(windowSize)"
        [ -n "$size" ] && [ "$size" = "$last" ] && break
        last="$size"
        sleep 0.5
    done
    width="${size%%x*}" height="${size#*x}"
    height="${height%%[+-]*}"
    echo "ok   window \"Pelm Transient\" ${width}x${height}, running"
    wineserver -k
    [ "${width:-0}" -ge 884 ] && [ "${height:-0}" -ge 996 ] \
        || fail "the Standalone's window is ${width}x${height}, smaller than the editor's 884 x 996"
}

pelm_command="${1:-}"
shift || true
case "$pelm_command" in
    build) do_build "$@" ;;
    check) do_check ;;
    test) do_test ;;
    # one after the other, not joined by &&: a function in such a list runs without errexit, so a
    # failing build step would not stop it
    all)
        do_build "$@"
        do_check
        do_test
        ;;
    # run by test on its virtual display, inside the run's Wine prefix
    standalone-window) work="$(dirname "$WINEPREFIX")" standalone_window "$@"; exit ;;
    *) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 2 ;;
esac
step "Done"
