#!/usr/bin/env bash
# Builds the Debian package in build/ and checks it with lintian (installed here if
# missing). The package lands in build/quorvel_VERSION-1_ARCH.deb; install it with
#   apt-get install ./build/quorvel_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
if ! command -v lintian >/dev/null; then
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    lintian >/dev/null
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
(cd build && cpack -G DEB)
# lintian warns when run as root; that is its own notice, not the package's.
lintian --info build/quorvel_*.deb
