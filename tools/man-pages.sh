#!/usr/bin/env bash
# The manual pages of the two programs (resources/man/), made by help2man from their --help, so
# that the pages say what the programs do. tools/package-check.sh runs the check: a changed --help
# fails it until the pages are made again.
#
#   tools/man-pages.sh BUILD_DIR           writes resources/man/pelm-transient.1 and pelm-render.1
#   tools/man-pages.sh --check BUILD_DIR   fails, with the difference, where a page is not the
#                                          one the built program's --help makes
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
check=0
[ "${1:-}" = --check ] && { check=1; shift; }
build="$(cd "${1:-$root/build}" && pwd)"
version="$(sed -n 's/^project(PelmTransient VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"

# program, its path in the build, the NAME line
pages=("pelm-transient|$build/PelmTransient_artefacts/Release/Standalone/PelmTransient|transient shaper application (the plug-in with its own audio devices)"
    "pelm-render|$build/tools/pelm-render|render audio files through the Pelm Transient processor")

# help2man dates a page by the month it runs in: the check leaves the date out
undated() { sed -E '/^\.TH /s/"[A-Z][a-z]+ [0-9]{4}"/"DATE"/' "$1"; }

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
failed=0
for entry in "${pages[@]}"; do
    IFS='|' read -r name program description <<<"$entry"
    [ -x "$program" ] || { echo "man-pages.sh: no $program (build first)" >&2; exit 1; }
    # help2man names the page after the file it runs: a link under the installed name
    ln -sf "$program" "$tmp/$name"
    help2man --no-info --section=1 --manual="User Commands" --source="Pelm Transient $version" \
        --version-string="$version" --name="$description" --output="$tmp/$name.1" "$tmp/$name"
    page="$root/resources/man/$name.1"
    if [ $check = 1 ]; then
        if ! diff -u <(undated "$page" 2>/dev/null) <(undated "$tmp/$name.1") >"$tmp/diff"; then
            echo "resources/man/$name.1 is not what $name --help makes (tools/man-pages.sh $build):"
            cat "$tmp/diff"
            failed=1
        fi
    else
        mkdir -p "$root/resources/man"
        cp "$tmp/$name.1" "$page"
        echo "wrote resources/man/$name.1"
    fi
done
exit $failed
