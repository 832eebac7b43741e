#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, run and test the player.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
  build-essential cmake ninja-build pkg-config \
  qt6-base-dev qt6-base-dev-tools libgl-dev libxcb1-dev \
  libmpg123-dev mpg123 \
  libgtest-dev libgmock-dev libbenchmark-dev \
  sox lame xvfb xauth fonts-dejavu-core \
  dbus playerctl desktop-file-utils appstream >/dev/null
