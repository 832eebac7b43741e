#!/bin/sh
# Makes a few short demo MP3s in DIR (default: ./demo-songs) with sox and lame.
# The names show off search: several share "love", one ends in ".MP3", one holds ".mp3" twice.
# Songs that already exist are kept, so running it again is quick.
set -eu

dir=${1:-demo-songs}
for tool in sox lame; do
    command -v "$tool" >/dev/null 2>&1 || { echo "make-demo-songs: $tool is missing" >&2; exit 1; }
done
mkdir -p "$dir"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM

# song NAME SECONDS SOX-SYNTH-ARGS... : a tune of two alternating tones.
song() {
    name=$1
    seconds=$2
    shift 2
    [ -s "$dir/$name" ] && return 0
    sox -n -r 44100 -c 2 "$tmp/a.wav" synth "$seconds" "$@" fade 0.05 "$seconds" 0.3 vol 0.6
    lame --quiet --cbr -b 128 "$tmp/a.wav" "$tmp/a.mp3"
    mv "$tmp/a.mp3" "$dir/$name"
}

song "Love Me Tender.mp3" 6 sine 392 sine 494 tremolo 4 60
song "Endless Love.mp3" 5 triangle 330 sine 415 tremolo 2 40
song "love_song_remix.mp3" 4 square 262 square 330 vol 0.4 tremolo 8 80
song "Summer Breeze.MP3" 5 sine 523 sine 659 tremolo 3 50
song "Party.mp3 Mix.mp3" 3 sawtooth 440 sawtooth 554 vol 0.4 tremolo 6 90
song "Night Drive.mp3" 8 sine 196 triangle 247 tremolo 1 30
echo "$dir"
