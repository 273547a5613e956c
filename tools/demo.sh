#!/usr/bin/env bash
# Renders the built-in demo drum loop at a few instructive settings and prints what changed.
set -euo pipefail
render="$1"
out="$2"
mkdir -p "$out"

run() {
    local name="$1"; shift
    echo "== $name"
    "$render" -o "$out/$name.wav" "$@"
}

run demo-unchanged --set attack=0 sustain=0
run demo-more-attack --set attack=60 --snapshot "$out/demo-more-attack.png"
run demo-less-sustain --set sustain=-70
run demo-punchy-low-band --set bands=On lattack=80 lsustain=-40 mattack=20 hattack=-20 hsustain=30 \
    --snapshot "$out/demo-punchy-low-band.png"
