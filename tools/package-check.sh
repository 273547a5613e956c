#!/usr/bin/env bash
# Builds the Debian package from a built tree (cpack -G DEB), lists it, checks that each product
# is where its hosts and the desktop look for it, and that the package depends on the libraries
# its binaries link; then unpacks it into a temporary root and has lv2info read the LV2 from
# there. Then Debian's own checks: hardening-check on every binary it ships (stack protector,
# fortified calls, full RELRO, stack-clash protection, PIE for the programs), lintian on the
# package (no error, no warning; resources/debian/lintian-overrides gives the reason for each
# override), and the manual pages against the programs' --help (tools/man-pages.sh). The
# package is never installed on this machine: the tests and validators must find only the
# build's own plug-ins.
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
    ./usr/share/doc/pelm-transient/copyright ./usr/share/doc/pelm-transient/changelog.Debian.gz
    ./usr/share/man/man1/pelm-transient.1.gz ./usr/share/man/man1/pelm-render.1.gz
    ./usr/share/lintian/overrides/pelm-transient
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
if unexpected="$(grep -vE '/$|^\./usr/(lib/(lv2|vst3|clap)/|bin/pelm-(transient|render)$|share/(applications|icons|doc|man|lintian)/)' <<<"$listing")"; then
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

# Debian 12's C start files (crti.o, crtn.o, Scrt1.o) carry no IBT/SHSTK note, so the linker
# marks no Debian 12 binary for control-flow protection (hardening-check says "no" of its own
# /usr/bin/cmake too); forcing the mark (-z ibt) would claim landing pads that code lacks. The
# line is left out, and -fcf-protection is checked instead by the landing pads (endbr64) in our
# own code: thousands in each binary built with it, next to none without.
echo "hardening-check (control-flow line left out, see tools/package-check.sh):"
while IFS= read -r binary; do
    if ! report="$(hardening-check --nocfprotection "$binary" 2>&1)"; then
        echo "$report"; failed=1
    fi
    pads="$(objdump -d "$binary" | grep -c endbr64 || true)"
    echo "  ${binary#"$tmp"}: $(grep -c ': yes' <<<"$report") checks yes, $pads endbr64"
    [ "$pads" -ge 1000 ] || { echo "  too few landing pads: built without -fcf-protection?"; failed=1; }
done < <(find "$tmp" -type f -exec sh -c 'file -b "$1" | grep -q "^ELF"' _ {} \; -print | sort)

# (its notice that it runs as root is left out)
if lint="$(lintian --fail-on error,warning --tag-display-limit 0 "$deb" 2>&1)"; then
    echo "lintian: no error, no warning"
else
    echo "lintian:"; grep -v 'root privileges' <<<"$lint"; failed=1
fi

# the changelog's newest entry is this package's version (a release raises both)
version="$(dpkg-deb -f "$deb" Version)"
logged="$(zcat "$tmp/usr/share/doc/pelm-transient/changelog.Debian.gz" | dpkg-parsechangelog -l - -S Version)"
[ "$logged" = "$version" ] || { echo "changelog.Debian's newest entry is $logged, the package $version (resources/debian/changelog)"; failed=1; }

"$root/tools/man-pages.sh" --check "$build" && echo "manual pages match the programs' --help" || failed=1

[ $failed -eq 0 ] || { echo "package check failed"; exit 1; }
