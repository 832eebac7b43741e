#!/usr/bin/env bash
# Builds the player, makes the demo songs and starts the player on them in the
# local room. Without a display it runs the console front end.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target quorvel
bash scripts/make-demo-songs.sh demo-songs >/dev/null
cd demo-songs
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec ../build/app/quorvel --settings ../build/mp3.ini "$@"
fi
echo "No display: starting the console front end (type .play love, .pause, .exit ...)" >&2
exec ../build/app/quorvel --console --settings ../build/mp3.ini "$@"
