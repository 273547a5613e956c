#!/usr/bin/env bash
# Builds the Debian package from a built tree (cpack -G DEB), lists it, checks that each product
# is where its hosts and the desktop look for it, and that the package depends on the libraries
# its binaries link; then unpacks it into a temporary root and has lv2info read the LV2 from
# there. The package is never installed on this machine: the tests and validators must find only
# the build's own plug-ins.
#
#   tools/package-check.sh BUILD_DIR
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"

rm -rf "$build/package"
(cd "$build" && cpack -G DEB >/dev/null)
deb="$(ls "$build"/package/*.deb)"
echo "$(basename "$deb"): $(du -h "$deb" | cut -f1)"

failed=0
listing="$(dpkg-deb -c "$deb" | awk '{ print $6 }')"
expect=(./usr/lib/lv2/PelmTransient.lv2/manifest.ttl ./usr/lib/lv2/PelmTransient.lv2/libPelmTransient.so
    ./usr/lib/vst3/PelmTransient.vst3/Contents/x86_64-linux/PelmTransient.so
    ./usr/bin/pelm-transient ./usr/bin/pelm-render ./usr/share/applications/pelm-transient.desktop
    ./usr/share/doc/pelm-transient/manual/index.html ./usr/share/doc/pelm-transient/manual/images/window.png)
if [ -f "$build/PelmTransient_artefacts/Release/CLAP/PelmTransient.clap" ]; then
    expect+=(./usr/lib/clap/PelmTransient.clap)
fi
for size in 16 24 32 48 64 128 256 512; do
    expect+=("./usr/share/icons/hicolor/${size}x${size}/apps/pelm-transient.png")
done
for path in "${expect[@]}"; do
    grep -qxF "$path" <<<"$listing" || { echo "missing from the package: $path"; failed=1; }
done
# nothing else of the build (headers, static libraries, tests) comes along
if unexpected="$(grep -vE '/$|^\./usr/(lib/(lv2|vst3|clap)/|bin/pelm-(transient|render)$|share/(applications|icons|doc/pelm-transient/manual)/)' <<<"$listing")"; then
    echo "unexpected in the package:"; echo "$unexpected"; failed=1
fi

depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
for lib in libc6 libstdc++6 libfreetype6 libasound2; do
    grep -q "\b$lib\b" <<<"$depends" || { echo "Depends lacks $lib"; failed=1; }
done

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
dpkg-deb -x "$deb" "$tmp"
if out="$(env LV2_PATH="$tmp/usr/lib/lv2" lv2info https://pelm.audio/plugins/transient 2>&1)" \
    && grep -q "Pelm Transient" <<<"$out" && grep -q "$tmp/usr/lib/lv2/PelmTransient.lv2" <<<"$out"; then
    echo "lv2info reads the packaged LV2"
else
    echo "lv2info does not read the packaged LV2:"; echo "$out" | head -20; failed=1
fi
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$tmp/usr/share/applications/pelm-transient.desktop" || failed=1
fi

[ $failed -eq 0 ] || { echo "package check failed"; exit 1; }
