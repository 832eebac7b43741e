#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what the desktop reads: the
# files are there, the desktop entry and the AppStream metadata validate, the manual
# page renders without a warning, the copyright names the licences, a hardened
# release build gives a hardened program, and the systemd user unit verifies clean.
# Usage: install_test.sh BUILD_DIR APP_ID   (exit status 77: a validator is missing)
set -euo pipefail
build=$1
app_id=$2
for tool in desktop-file-validate appstreamcli groff systemd-analyze man; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "FAIL: $*"; exit 1; }
for file in bin/quorvel share/applications/$app_id.desktop share/metainfo/$app_id.metainfo.xml \
  share/man/man1/quorvel.1.gz share/doc/quorvel/copyright lib/systemd/user/quorvel.service; do
  [ -f "$prefix/$file" ] || fail "$file not installed"
done
for size in 16 32 48 128 256; do
  icon=$prefix/share/icons/hicolor/${size}x${size}/apps/$app_id.png
  [ -f "$icon" ] || fail "no $size px icon"
  # PNG: the width and height are the big-endian words at bytes 16 and 20.
  [ "$(od -An -tx1 -j16 -N8 "$icon" | tr -d ' \n')" = "$(printf '%08x%08x' "$size" "$size")" ] ||
    fail "the $size px icon has another size"
done
grep -qx "Categories=AudioVideo;Audio;Player;" "$prefix/share/applications/$app_id.desktop" ||
  fail "categories"
out=$(desktop-file-validate "$prefix/share/applications/$app_id.desktop" 2>&1) || fail "$out"
[ -z "$out" ] || fail "desktop-file-validate: $out"
appstreamcli validate --no-net --pedantic "$prefix/share/metainfo/$app_id.metainfo.xml" ||
  fail "appstreamcli"
warnings=$(gzip -dc "$prefix/share/man/man1/quorvel.1.gz" |
  groff -ww -man -z -Tutf8 2>&1) || fail "groff: $warnings"
[ -z "$warnings" ] || fail "groff: $warnings"
# Every command word of the player has its entry in the manual page.
page=$(gzip -dc "$prefix/share/man/man1/quorvel.1.gz")
for word in .pause .x .unx .bw? .bal? .resume .adv .cancel .exit .vol .vol? .rand .play .stop \
  .mute .xmute .dir .mp3s? .dir? .min .max .length .refdir .rep .xrep .pa .ran; do
  grep -qE "^\.B(I)? $(printf '%s' "$word" | sed 's/[.?]/\\&/g')( |$)" <<<"$page" ||
    fail "$word missing from the manual page"
done
"$prefix/bin/quorvel" --version | grep -q "^quorvel " || fail "--version"

# The format module lies where the installed program looks for it: a FLAC song plays. Moved
# away, the song is refused with the usual line and an MP3 song still plays.
module=$(find "$prefix" -name quorvel-formats.so)
[ -n "$module" ] || fail "the format module is not installed"
songs=$(mktemp -d)
trap 'rm -rf "$prefix" "$songs"' EXIT
# The reply to `.play WORD` of the installed program in a folder of one FLAC and one MP3 song.
reply_to_play() {
  rm -f "$songs/in" "$songs/out"
  mkfifo "$songs/in"
  XDG_CACHE_HOME=$songs/cache XDG_STATE_HOME=$songs/state "$prefix/bin/quorvel" --console --nick carl --audio null \
    --settings "$songs/mp3.ini" <"$songs/in" >"$songs/out" 2>/dev/null &
  exec 3>"$songs/in"
  printf '.play %s\n' "$1" >&3
  for ((i = 0; i < 100; i++)); do
    grep -q "¬ \[.*$1" "$songs/out" && break
    sleep 0.1
  done
  printf '.exit\n' >&3
  exec 3>&-
  wait
  grep -o "¬ \[.*$1.*\]" "$songs/out" || true
}
if command -v sox >/dev/null && command -v flac >/dev/null && command -v lame >/dev/null; then
  sox -n -r 44100 -b 16 -c 2 "$songs/tone.wav" synth 1 sine 440
  flac -s "$songs/tone.wav" -o "$songs/Tone Flac.flac"
  lame --quiet "$songs/tone.wav" "$songs/Tone Mp3.mp3"
  rm "$songs/tone.wav"
  printf '[mp3dir]\ndir=%s\n' "$songs" >"$songs/mp3.ini"
  [ "$(reply_to_play Flac)" = "¬ [Tone Flac]" ] || fail "the installed program cannot play FLAC"
  mv "$module" "$songs/"
  [ "$(reply_to_play Flac)" = "¬ [cannot play Tone Flac]" ] ||
    fail "without the module: $(reply_to_play Flac)"
  [ "$(reply_to_play Mp3)" = "¬ [Tone Mp3]" ] || fail "without the module MP3 does not play"
  mv "$songs/quorvel-formats.so" "$module"
fi

copyright=$prefix/share/doc/quorvel/copyright
head -1 "$copyright" | grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ||
  fail "copyright: not machine-readable"
for licence in GPL-3+ CC0-1.0; do
  grep -qx "License: $licence" "$copyright" || fail "copyright: no $licence paragraph"
done
grep -q "<project_license>GPL-3.0-or-later</project_license>" \
  "$prefix/share/metainfo/$app_id.metainfo.xml" || fail "AppStream: project_license"

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
if command -v hardening-check >/dev/null && [ "$(cache QUORVEL_HARDEN)" = ON ] &&
  [ "$(cache QUORVEL_SANITIZE)" != ON ] &&
  [[ "$(cache CMAKE_BUILD_TYPE)" =~ ^(Release|RelWithDebInfo|MinSizeRel)$ ]]; then
  # No control-flow protection: see scripts/package.sh.
  out=$(hardening-check --nocfprotection "$prefix/bin/quorvel") || fail "hardening-check: $out"
fi

# The unit as shipped, but for the program, which is looked up on systemd's own path;
# the user manager's check needs a runtime folder and finds the manual page by MANPATH.
unit_dir=$(mktemp -d)
trap 'rm -rf "$prefix" "$songs" "$unit_dir"' EXIT
chmod 700 "$unit_dir"
sed "s|^ExecStart=quorvel |ExecStart=$prefix/bin/quorvel |" \
  "$prefix/lib/systemd/user/quorvel.service" >"$unit_dir/quorvel.service"
grep -q "^ExecStart=$prefix/bin/quorvel --console" "$unit_dir/quorvel.service" ||
  fail "the unit does not run quorvel --console"
out=$(cd "$unit_dir" && XDG_RUNTIME_DIR=$unit_dir MANPATH=$prefix/share/man \
  systemd-analyze verify --user ./quorvel.service 2>&1) || fail "systemd-analyze: $out"
[ -z "$out" ] || fail "systemd-analyze: $out"
echo PASS
