#!/usr/bin/env bash
# The kept volume is the volume the player starts at: with VOL=20 in the settings file the
# song comes out 20 dB below full level, as after ".vol 20"; a text that ".vol" would refuse
# leaves full level. Measured on the WAV output; ".vol?" and the file stay as they were.
# Usage: keptvolume_test.sh QUORVEL   (exit status 77: a tool is missing)
set -euo pipefail
quorvel=$1
for tool in sox lame awk; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done

work=$(mktemp -d)
player=""
cleanup() {
  [ -n "$player" ] && kill "$player" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=../support/scripttest.sh
source "$(dirname "$0")/../support/scripttest.sh"

mkdir "$work/songs"
sox -n -r 44100 -c 1 "$work/tone.wav" synth 1 sine 440 vol 0.5
lame --quiet "$work/tone.wav" "$work/songs/Tone.mp3"

room_has() { grep -qxF "carl:	$1" "$work/out"; }
stopped() {
  printf '/player\n' >&3
  grep -q "^# player .* state=stopped " "$work/out"
}

# Plays the song once with the given settings file contents; prints the output's RMS level.
level() {
  printf '%b' "$1" >"$work/mp3.ini"
  cp "$work/mp3.ini" "$work/mp3.ini.before"
  rm -f "$work/in" "$work/out.wav"
  mkfifo "$work/in"
  "$quorvel" --console --nick carl --audio "$work/out.wav" --settings "$work/mp3.ini" \
    <"$work/in" >"$work/out" 2>/dev/null &
  player=$!
  exec 3>"$work/in"
  wait_for room_has "«¬» loaded ¬ by carl"
  printf '.vol?\n.play tone\n' >&3
  wait_for room_has "${prefix}vol: $2%"
  wait_for room_has "${prefix}[Tone]"
  wait_for stopped
  printf '.exit\n' >&3
  wait "$player" || true
  player=""
  exec 3>&-
  cmp -s "$work/mp3.ini" "$work/mp3.ini.before" || fail "the settings file changed"
  sox "$work/out.wav" -n stat 2>&1 | awk '/RMS +amplitude/ { print $3 }'
}

full=$(level "[mp3dir]\ndir=$work/songs\n" "")
kept=$(level "[mp3dir]\ndir=$work/songs\nVOL=20\n" 20)
refused=$(level "[mp3dir]\ndir=$work/songs\nVOL=101\n" 101)
word=$(level "[mp3dir]\ndir=$work/songs\nVOL=loud\n" loud)
echo "RMS: no VOL $full, VOL=20 $kept, VOL=101 $refused, VOL=loud $word"
awk -v f="$full" -v k="$kept" -v r="$refused" -v w="$word" 'BEGIN {
  if (f <= 0) exit 1
  # 20 dB below full level is a tenth of the amplitude.
  if (k / f < 0.09 || k / f > 0.11) exit 1
  if (r / f < 0.99 || r / f > 1.01 || w / f < 0.99 || w / f > 1.01) exit 1
}' || fail "levels: no VOL $full, VOL=20 $kept, VOL=101 $refused, VOL=loud $word"
echo PASS
