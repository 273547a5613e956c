# Sourced by ./run and ./test: installs the Debian packages the build needs, once.
pelm_packages=(cmake ninja-build g++ pkg-config juce-modules-source libasound2-dev libfreetype-dev
    libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev libxcomposite-dev libxrender-dev
    libpng-dev libjpeg-dev zlib1g-dev libgtest-dev libbenchmark-dev fonts-dejavu-core ccache lilv-utils
    xvfb xauth python3 python3-markdown
    lv2-dev sordi
    libasound2 libfreetype6 libfontconfig1 libexpat1 libpng16-16 libbrotli1
    googletest qemu-user g++-aarch64-linux-gnu
    dpkg-dev file devscripts lintian help2man clang-14 libclang-rt-14-dev llvm-14
    clang-format-14 clang-tidy-14
    jalv jackd2 xdotool x11-utils
    libebur128-dev)
# lv2-dev and sordi give lv2_validate; the libraries are what the prebuilt pluginval and VST 3
# validator load (tools/validators.sh); googletest's sources, qemu and the arm64 compiler build and
# run the engine's tests for arm64; dpkg-dev (dpkg-shlibdeps) and file let cpack build the
# Debian package with its dependencies; devscripts (hardening-check), lintian and help2man check
# it and make its manual pages (tools/package-check.sh); clang 14 with its runtimes (libFuzzer,
# the sanitizers) and llvm-14 (llvm-profdata, llvm-cov) build and measure the fuzz targets
# (tools/fuzz.sh); clang-format and clang-tidy are pinned at 14 (Debian 12's), since another
# version lays out or finds differently; jalv, JACK (its dummy driver), xdotool and xwininfo
# (x11-utils) run the LV2's editor in a real host (tests/hosts/jalv_window.sh); python3-markdown
# makes the manual's HTML (tools/make_manual.py); libebur128 is the
# independent loudness and true-peak meter the tests measure Auto Gain and the ceiling with

# The Windows build's own (tools/windows.sh passes them to pelm_install_deps), so that ./run and
# ./test do not pull Wine in: the MinGW-w64 cross-compilers, Wine to run what they build, NSIS
# for the installer, xwininfo (x11-utils) to find the Standalone's window
pelm_windows_packages=(g++-mingw-w64-x86-64-posix mingw-w64 wine wine64 nsis x11-utils)

pelm_install_deps() {
    local missing=()
    for p in "${pelm_packages[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null 2>&1 \
        || { $sudo apt-get update -q >/dev/null && $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"; }
}

# every core, unless PELM_JOBS says how many (a machine shared with other builds)
pelm_jobs() { echo "${PELM_JOBS:-$(nproc 2>/dev/null || echo 2)}"; }
