#!/usr/bin/env bash
# The player under a real window manager (openbox on a virtual X server):
#  - ".min" then ".max" shows the window where the user left it, dragged or not;
#  - ".min" then closing the chat window shows the player window again, its knob opens
#    the chat window again, and its exit area ends the program with status 0.
# Usage: windowmanager_test.sh QUORVEL. Exits 77 (skipped) without the tools it needs.
set -euo pipefail

program=$1
for tool in xvfb-run openbox xdotool xwininfo xprop; do
    command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is missing"; exit 77; }
done
if [ -z "${QUORVEL_WM_INSIDE:-}" ]; then
    exec env QUORVEL_WM_INSIDE=1 xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi
unset QT_QPA_PLATFORM

work=$(mktemp -d)
export XDG_STATE_HOME="$work/state" # what the program keeps between runs stays here
wm=""
player=""
cleanup() {
    [ -n "$player" ] && kill "$player" 2>/dev/null || true
    [ -n "$wm" ] && kill "$wm" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT; trap "cat $work/err >&2" ERR

fail() {
    echo "FAILED: $*" >&2
    cat "$work/err" >&2
    exit 1
}

# wait_for DESCRIPTION COMMAND...: up to 20 seconds for the command to succeed.
wait_for() {
    local what=$1
    shift
    for _ in $(seq 200); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    fail "timed out waiting for $what"
}

map_state() { xwininfo -id "$1" | sed -n 's/.*Map State: //p'; }
is_viewable() { [ "$(map_state "$1")" = IsViewable ]; }
is_unmapped() { [ "$(map_state "$1")" = IsUnMapped ]; }
position() { xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} END {print x "," y}'; }
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }

openbox >"$work/openbox.log" 2>&1 &
wm=$!
wait_for "the window manager" wm_running

mkdir "$work/songs"
"$program" --nick Carl --audio null --settings "$work/mp3.ini" >"$work/out" 2>"$work/err" &
player=$!

find_window() { xdotool search --name "$1" 2>/dev/null | head -1; }
wait_for "the player window" find_window '^Quorvel$'
form=$(find_window '^Quorvel$')
wait_for "the player window to show" is_viewable "$form"
wait_for "the chat window" find_window '^Chat '
chat=$(find_window '^Chat ')
wait_for "the chat window to show" is_viewable "$chat"

# say LINE: types the line into the chat window's entry.
say() {
    xdotool windowactivate --sync "$chat" 2>/dev/null || true
    local HEIGHT
    eval "$(xdotool getwindowgeometry --shell "$chat" | grep HEIGHT)"
    xdotool mousemove --window "$chat" 30 $((HEIGHT - 15)) click 1
    xdotool type --delay 20 "$1"
    xdotool key Return
}

min_max_keeps() {
    local before after
    before=$(position "$form")
    say .min
    wait_for ".min to hide the player window" is_unmapped "$form"
    say .max
    wait_for ".max to show the player window" is_viewable "$form"
    sleep 0.5 # a window manager's late placement would show by now
    after=$(position "$form")
    echo "$1: $before -> $after"
    [ "$before" = "$after" ] || fail "$1: the window came back at $after, not at $before"
}

min_max_keeps "not dragged"

# Drag by the bare skin between the playlist caption and the count.
start=$(position "$form")
xdotool mousemove --window "$form" 124 14 mousedown 1
for _ in $(seq 10); do
    xdotool mousemove_relative -- 13 7
    sleep 0.05
done
xdotool mouseup 1
wait_for "the drag to move the window" test "$(position "$form")" != "$start"
echo "dragged: $start -> $(position "$form")"
min_max_keeps "dragged"

say .min
wait_for ".min to hide the player window" is_unmapped "$form"
xdotool windowactivate --sync "$chat" 2>/dev/null || true
xdotool key alt+F4
# Qt lets go of a closed window's X window: look for the chat window by its name.
chat_shown() { xdotool search --onlyvisible --name '^Chat ' >/dev/null 2>&1; }
chat_gone() { ! chat_shown; }
wait_for "the chat window to close" chat_gone
wait_for "the player window to come back" is_viewable "$form"
echo "closing the chat window showed the player window at $(position "$form")"

xdotool mousemove --window "$form" 241 14 click 1
wait_for "the knob to open the chat window" chat_shown
echo "the knob opened the chat window"

xdotool mousemove --window "$form" 236 96 click 1
for _ in $(seq 200); do
    kill -0 "$player" 2>/dev/null || break
    sleep 0.1
done
status=0
wait "$player" || status=$?
player=""
[ "$status" = 0 ] || fail "the exit area ended the program with status $status"
echo "the exit area ended the program with status 0"
