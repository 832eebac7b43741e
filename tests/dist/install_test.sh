#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what the desktop reads: the
# files are there, the desktop entry and the AppStream metadata validate, the manual
# page renders without a warning, the copyright names the licences, and a hardened
# release build gives a hardened program.
# Usage: install_test.sh BUILD_DIR APP_ID   (exit status 77: a validator is missing)
set -euo pipefail
build=$1
app_id=$2
for tool in desktop-file-validate appstreamcli groff; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "FAIL: $*"; exit 1; }
for file in bin/quorvel share/applications/$app_id.desktop share/metainfo/$app_id.metainfo.xml \
  share/man/man1/quorvel.1.gz share/doc/quorvel/copyright; do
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
  out=$(hardening-check --nocfprotection "$prefix/bin/quorvel") || fail "hardening-check: $out"
fi
echo PASS
