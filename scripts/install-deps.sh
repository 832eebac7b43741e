#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, run and test the player.
set -euo pipefail
# sudo resets the environment: the frontend goes on apt-get's own command line, or
# icecast2's configuration question stops the install waiting for an answer.
SUDO="env"
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo env"; fi
SUDO="$SUDO DEBIAN_FRONTEND=noninteractive"
# openbox, xdotool and x11-utils drive the window-manager test; VL Gothic and Symbola
# draw Japanese and emoji song names, which DejaVu lacks. znc is the bouncer of the
# bouncer tests; systemd-analyze and man check the user unit. The decoders (FLAC, Vorbis,
# Opus), TagLib, LAME and libsoxr play and stream the songs; flac, oggenc and
# opusenc make test songs; icecast2 is the stream server of the listen-along tests, ffmpeg
# and mpv their listeners and the benchmarks' reference; inspircd and atheme-services are the
# network with services of the IRC tests; SQLite keeps the tag index and ICU folds its
# searches' case and accents. FFmpeg's libraries decode every other format and fetch web
# addresses; libebur128 measures loudness; yt-dlp finds the audio of a page; clang with its
# fuzzer and sanitizer runtimes fuzzes the readers of outside bytes; zlib checks what a
# compressed tag frame inflates to before TagLib inflates it; ca-certificates lets
# secure connections be checked.
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
  build-essential cmake ninja-build pkg-config \
  qt6-base-dev qt6-base-dev-tools libgl-dev libxcb1-dev \
  libmpg123-dev mpg123 \
  libgtest-dev libgmock-dev libbenchmark-dev \
  sox lame xvfb xauth fonts-dejavu-core openssl ngircd \
  openbox xdotool x11-utils fonts-vlgothic fonts-symbola \
  dbus playerctl desktop-file-utils appstream znc systemd man-db ccache \
  libflac-dev libvorbis-dev libopusfile-dev libtag1-dev zlib1g-dev libmp3lame-dev \
  libsoxr-dev libsqlite3-dev libicu-dev flac vorbis-tools opus-tools icecast2 ffmpeg mpv \
  inspircd atheme-services \
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libebur128-dev yt-dlp \
  clang libclang-rt-14-dev ca-certificates >/dev/null
