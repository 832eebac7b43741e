#!/usr/bin/env bash
# The media-player interface as the desktop uses it: on a private session bus, playerctl
# reads the song and drives the player, and the room sees each action's line; a song that
# ends by itself is announced on the bus; without a bus the player runs as before.
# Usage: playerctl_test.sh QUORVEL   (exit status 77: a tool is missing)
set -euo pipefail
quorvel=$1
for tool in dbus-run-session dbus-monitor dbus-send playerctl sox lame; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
if [ -z "${QUORVEL_PRIVATE_BUS:-}" ]; then
  QUORVEL_PRIVATE_BUS=1 exec dbus-run-session -- "$0" "$@"
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=../support/scripttest.sh
source "$(dirname "$0")/../support/scripttest.sh"

mkdir "$work/songs"
sox -n -r 44100 -c 2 "$work/tone.wav" synth 2 sine 440
lame --quiet "$work/tone.wav" "$work/songs/Love Song.mp3"
sox -n -r 22050 -c 1 "$work/long.wav" synth 40 sine 330
lame --quiet -b 32 "$work/long.wav" "$work/songs/Long A.mp3"
cp "$work/songs/Long A.mp3" "$work/songs/Long B.mp3"
printf '[mp3dir]\ndir=%s\n' "$work/songs" >"$work/mp3.ini"

mkfifo "$work/in"
"$quorvel" --console --nick carl --audio null --settings "$work/mp3.ini" \
  <"$work/in" >"$work/out" 2>"$work/err" &
player=$!
pids+=("$player")
exec 3>"$work/in"
say() { printf '%s\n' "$1" >&3; }
room_has() { grep -qxF "carl:	$1" "$work/out"; }
status_is() { [ "$(playerctl -p quorvel status 2>/dev/null)" = "$1" ]; }
volume_is() { [ "$(playerctl -p quorvel volume 2>/dev/null)" = "$1" ]; }
player_state_is() {
  say /player
  grep -q "^# player .* state=$1 " "$work/out"
}

wait_for room_has "«¬» loaded ¬ by carl"
wait_for status_is Stopped
say .rep
say ".play love"
wait_for status_is Playing
title=$(playerctl -p quorvel metadata title)
[ "$title" = "Love Song" ] || fail "title is '$title'"
url=$(playerctl -p quorvel metadata xesam:url)
[ "$url" = "file://$work/songs/Love%20Song.mp3" ] || fail "url is '$url'"

# Each action runs the matching chat command: its line in the room, the player follows.
playerctl -p quorvel play-pause
wait_for room_has "${prefix}Paused"
wait_for status_is Paused
wait_for player_state_is paused
playerctl -p quorvel play-pause
wait_for room_has "${prefix}Resumed"
wait_for status_is Playing
playerctl -p quorvel volume 0.5
wait_for room_has "${prefix}Volume at 50%"
wait_for volume_is 0.500000
grep -qix "vol=50" "$work/mp3.ini" || fail "volume not stored"
playerctl -p quorvel stop
wait_for room_has "${prefix}Stopped"
wait_for status_is Stopped
wait_for player_state_is stopped

# A song that ends by itself changes the status on the bus with nobody asking.
: >"$work/monitor"
dbus-monitor --session "type='signal',path='/org/mpris/MediaPlayer2',member='PropertiesChanged'" \
  >"$work/monitor" 2>&1 &
pids+=("$!")
wait_for grep -q NameAcquired "$work/monitor"
say .xrep
say ".play love"
wait_for grep -q 'string "Playing"' "$work/monitor"
wait_for grep -q 'string "Stopped"' "$work/monitor"
status_is Stopped || fail "status after the end"

# Next, previous, seeking, shuffle and loop: each runs its command, the room sees its line.
: >"$work/seeked"
dbus-monitor --session "type='signal',path='/org/mpris/MediaPlayer2',member='Seeked'" \
  >"$work/seeked" 2>&1 &
pids+=("$!")
wait_for grep -q NameAcquired "$work/seeked"
say ".play long a"
wait_for room_has "${prefix}[Long A]"
wait_for status_is Playing
[ "$(playerctl -p quorvel metadata --format '{{mpris:trackid}}')" != "" ] || fail "no track id"
for can in CanGoNext CanGoPrevious CanSeek; do
  dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.quorvel /org/mpris/MediaPlayer2 \
    org.freedesktop.DBus.Properties.Get string:org.mpris.MediaPlayer2.Player "string:$can" |
    grep -q "boolean true" || fail "$can is not true"
done
playerctl -p quorvel next
wait_for room_has "${prefix}playing [Long B]"
title_is() { [ "$(playerctl -p quorvel metadata title 2>/dev/null)" = "$1" ]; }
wait_for title_is "Long B"
playerctl -p quorvel previous
wait_for room_has "${prefix}playing [Long A]"
wait_for title_is "Long A"
playerctl -p quorvel position 30
wait_for room_has "${prefix}position: 00:30 / 00:40"
wait_for grep -q "member=Seeked" "$work/seeked"
position_near_30() {
  local p
  p=$(playerctl -p quorvel position 2>/dev/null) || return 1
  awk -v p="$p" 'BEGIN { exit !(p >= 29.5 && p < 35) }'
}
wait_for position_near_30
shuffle_is() { [ "$(playerctl -p quorvel shuffle 2>/dev/null)" = "$1" ]; }
loop_is() { [ "$(playerctl -p quorvel loop 2>/dev/null)" = "$1" ]; }
wait_for shuffle_is Off
playerctl -p quorvel shuffle On
wait_for room_has "${prefix}shuffle now enabled"
wait_for shuffle_is On
# A playlist starts over after its last song until told otherwise: loop "Playlist".
wait_for loop_is Playlist
playerctl -p quorvel loop Track
wait_for room_has "${prefix}repeat now enabled"
wait_for loop_is Track
playerctl -p quorvel loop None
wait_for room_has "${prefix}repeat now disabled"
wait_for room_has "${prefix}playlist repeat now disabled"
wait_for loop_is None
playerctl -p quorvel loop Playlist
wait_for room_has "${prefix}playlist repeat now enabled"
wait_for loop_is Playlist
# A command typed in the room shows on the bus as well.
say .rep
wait_for loop_is Track
say .xrep
wait_for loop_is Playlist
say .xshuffle
wait_for shuffle_is Off

# Opening an address: a song of the music folder plays and the room hears of it; anything
# else is refused with an error, and nothing plays.
playerctl -p quorvel open "file://$work/songs/Long%20B.mp3" || fail "open inside refused"
wait_for room_has "${prefix}playing [Long B]"
wait_for title_is "Long B"
cp "$work/songs/Love Song.mp3" "$work/outside.mp3"
for uri in "file://$work/outside.mp3" "file://$work/songs/../outside.mp3" \
  "http://127.0.0.1/x.mp3" "file://$work/songs/missing.mp3"; do
  if dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.quorvel \
    /org/mpris/MediaPlayer2 org.mpris.MediaPlayer2.Player.OpenUri "string:$uri" \
    >"$work/open" 2>&1; then
    fail "open $uri was not refused"
  fi
  grep -q "InvalidArgs" "$work/open" || fail "open $uri: $(cat "$work/open")"
done
title_is "Long B" || fail "a refused address changed the song"

# Quit says goodbye in the room and ends the program.
dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.quorvel /org/mpris/MediaPlayer2 \
  org.mpris.MediaPlayer2.Quit >/dev/null
wait_for room_has "«¬» unloaded ¬ by carl"
status=0
wait "$player" || status=$?
[ "$status" -eq 0 ] || fail "exit status $status"

# Without a session bus: the commands work, and at most one line more on standard error.
cp "$work/err" "$work/err-with-bus"
mkfifo "$work/in2"
env -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR -u DISPLAY -u WAYLAND_DISPLAY \
  "$quorvel" --console --nick carl --audio null --settings "$work/mp3.ini" \
  <"$work/in2" >"$work/out" 2>"$work/err" &
pids+=("$!")
exec 3>"$work/in2"
wait_for room_has "«¬» loaded ¬ by carl"
say ".vol 20"
wait_for room_has "${prefix}Volume at 20%"
say .exit
wait_for room_has "«¬» unloaded ¬ by carl"
[ "$(grep -cvxFf "$work/err-with-bus" "$work/err")" -le 1 ] ||
  fail "more than one line more on standard error"
echo "PASS"
