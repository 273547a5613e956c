#!/usr/bin/env bash
# The LV2's editor in a real LV2 host: jalv (GTK 3, which embeds the plug-in's X11 window with
# suil) on JACK's dummy driver under Xvfb, with an empty home and the bundle from the given folder
# only. The size button is clicked and a size chosen, down and up; after each the host's window
# must have the editor's size at that scale (the bar's height included, and jalv's menu bar
# above). Resizing is no change of the plug-in's state, so jalv hears of none; choosing a program
# in the editor is, so the plug-in tells jalv with state:StateChanged.
#
#   tests/hosts/jalv_window.sh FOLDER_HOLDING_PelmTransient.lv2
#
# Exits 77 (skipped) when jalv, jackd, Xvfb or xdotool is not installed (tools/deps.sh installs
# them).
set -uo pipefail
bundles="$(cd "${1:?folder holding PelmTransient.lv2}" && pwd)"
uri="https://pelm.audio/plugins/transient"

for tool in jalv.gtk3 jackd Xvfb xdotool xwininfo; do
    command -v "$tool" >/dev/null || { echo "$tool not installed: skipped"; exit 77; }
done

scratch="$(mktemp -d)"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT
mkdir "$scratch/home"

fail() {
    echo "FAIL: $*"
    echo "--- jalv's output:"
    tail -n 40 "$scratch/jalv.log"
    exit 1
}

# A display of its own, large enough for the window at 200 %. Not :0, nor any low number: the
# framework opens :0 when DISPLAY is unset, so tests running beside this one would draw on it and
# lose their connection when it goes.
display=""
for n in $(seq 140 199); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -screen 0 3840x2400x24 -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
    pid=$!
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; kill -0 $pid 2>/dev/null || break; sleep 0.1; done
    if kill -0 $pid 2>/dev/null && [ -e "/tmp/.X11-unix/X$n" ]; then
        pids+=($pid)
        display=":$n"
        break
    fi
done
[ -n "$display" ] || { echo "no display could be started"; cat "$scratch/xvfb.log"; exit 1; }
export DISPLAY="$display"

export JACK_DEFAULT_SERVER="pelm-jalv-$$"
jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$scratch/jackd.log" 2>&1 &
pids+=($!)
sleep 1

# jalv reads commands on standard input and quits at its end: a fifo held open keeps it running.
# -d prints what the plug-in sends the UI (stdbuf: as it comes).
mkfifo "$scratch/in"
sleep 600 >"$scratch/in" &
pids+=($!)
HOME="$scratch/home" LV2_PATH="$bundles" stdbuf -oL -eL jalv.gtk3 -d --jack-name "pelm-jalv-$$" "$uri" \
    <"$scratch/in" >"$scratch/jalv.log" 2>&1 &
pids+=($!)

top=""
for _ in $(seq 100); do
    top="$(xdotool search --onlyvisible --name '^Pelm Transient$' 2>/dev/null | head -n 1)"
    [ -n "$top" ] && break
    sleep 0.1
done
[ -n "$top" ] || fail "jalv's window did not appear"

size() { xwininfo -id "$1" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }'; }

# the plug-in's own window: the innermost window below jalv's
inner() {
    xwininfo -id "$top" -tree | awk '/^ +0x[0-9a-f]+ / { n = match($0, /[^ ]/); if (n > depth) { depth = n; id = $1 } }
                                   END { print id }'
}

# Settled: the editor takes the stored size right after it opens.
sleep 1.5
opened="$(size "$top")"
plug="$(size "$(inner)")"
width100="${plug%x*}"
menu=$((${opened#*x} - ${plug#*x}))
content=$((${plug#*x} - 26)) # the editor below the bar at 100 %
echo "opened at 100 %: host window $opened, the plug-in's $plug, jalv's menu bar $menu px"

round() { awk -v v="$1" 'BEGIN { printf "%d", (v >= 0 ? v + 0.5 : v - 0.5) }'; }
bar_scale() { awk -v p="$1" 'BEGIN { print (p >= 125 ? p / 100 : 1) }'; }
expected() {
    local f; f="$(awk -v p="$1" 'BEGIN { print p / 100 }')"
    local bar; bar="$(round "$(awk -v b="$(bar_scale "$1")" 'BEGIN { print 26 * b }')")"
    echo "$(round "$(awk -v w="$width100" -v f="$f" 'BEGIN { print w * f }')")x$(($(round "$(awk -v h="$content" -v f="$f" 'BEGIN { print h * f }')") + bar + menu))"
}
[ "$opened" = "$(expected 100)" ] || fail "opened at $opened, not $(expected 100)"

current=100
# click_bar OFFSET_FROM_RIGHT: a point of the bar, in its 100 % units from the window's right edge
click_bar() {
    local b; b="$(bar_scale "$current")"
    local w; w="$(size "$top")"; w="${w%x*}"
    xdotool mousemove "$(round "$(awk -v w="$w" -v o="$1" -v b="$b" 'BEGIN { print w - o * b }')")" \
        "$(round "$(awk -v m="$menu" -v b="$b" 'BEGIN { print m + 13 * b }')")" sleep 0.2 click 1
}

# click_bar_left OFFSET: a point of the bar, in its 100 % units from the window's left edge
click_bar_left() {
    local b; b="$(bar_scale "$current")"
    xdotool mousemove "$(round "$(awk -v o="$1" -v b="$b" 'BEGIN { print o * b }')")" \
        "$(round "$(awk -v m="$menu" -v b="$b" 'BEGIN { print m + 13 * b }')")" sleep 0.2 click 1
}

# pick ITEM COUNT: the ITEM-th (from 0) of the COUNT items of the menu that has just opened;
# false when no menu opened
pick() {
    local geometry=""
    for _ in $(seq 30); do
        geometry="$(xwininfo -root -tree | awk '/"menu"/ { print $(NF - 1) }' | tail -n 1)"
        [ -n "$geometry" ] && break
        sleep 0.1
    done
    [ -n "$geometry" ] || return 1
    # a menu just mapped may not take a click yet
    sleep 0.3
    local w="${geometry%%x*}" rest="${geometry#*x}"
    local h="${rest%%+*}"
    rest="${rest#*+}"
    local x="${rest%%+*}" y="${rest#*+}"
    xdotool mousemove $((x + w / 2)) $((y + h * (2 * $1 + 1) / (2 * $2))) sleep 0.2 click 1
}

sizes=(100 85 75 125 150 200) # the menu's order
index_of() { local i=0; for s in "${sizes[@]}"; do [ "$s" = "$1" ] && { echo $i; return; }; i=$((i + 1)); done; }

# the host's window, once it has followed a size or after a while
settled_size() {
    local want="$1" got=""
    for _ in $(seq 80); do
        got="$(size "$top")"
        [ "$got" = "$want" ] && break
        sleep 0.1
    done
    echo "$got"
}

# A busy machine (two cores running the rest of the suite) can drop a click on a window still
# laying itself out: each choice is tried up to three times, a menu left open closed in between.
# The clicks are placed at the scale the window has, which changes only once the host's window
# has followed.
failed=0
for percent in 150 75 100 85 200 125 100 75; do
    want="$(expected "$percent")"
    got=""
    for attempt in 1 2 3; do
        if click_bar 28 && pick "$(index_of "$percent")" ${#sizes[@]}; then
            got="$(settled_size "$want")"
            [ "$got" = "$want" ] && break
        fi
        xdotool key Escape >/dev/null 2>&1 || true
        sleep 0.5
        [ "$attempt" = 3 ] || echo "  ($percent %: tried again)"
    done
    [ "$got" = "$want" ] && current=$percent
    printf '%4s %%: host window %-10s (the editor at this size: %s)\n' "$percent" "$got" "$want"
    [ "$got" = "$want" ] || failed=1
done
[ $failed = 0 ] || fail "the host's window did not follow every size"

grep -q 'state#StateChanged' "$scratch/jalv.log" && fail "jalv was told of a change of state before any"

# the next factory program, with the arrow right of the preset's name (the bar's controls from
# 6 px in: the previous arrow, 20 px, a 2 px gap, the name, 200 px, a 2 px gap, the next arrow)
for _ in 1 2 3; do
    click_bar_left $((6 + 20 + 2 + 200 + 2 + 10))
    for _ in $(seq 30); do
        grep -q 'state#StateChanged' "$scratch/jalv.log" && break 2
        sleep 0.1
    done
done
grep -q 'state#StateChanged' "$scratch/jalv.log" || fail "choosing the next program in the editor told jalv of no change of state"
echo "the next program chosen in the editor: jalv was told state:StateChanged"
echo "PASS"
