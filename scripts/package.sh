#!/usr/bin/env bash
# Builds the Debian package in build/ (a release build with the usual hardening) and checks
# it: lintian on the package, hardening-check on the program as the package installs it
# (both installed here if missing). The package lands in build/quorvel_VERSION-1_ARCH.deb;
# install it with
#   apt-get install ./build/quorvel_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
missing=()
command -v lintian >/dev/null || missing+=(lintian)
command -v hardening-check >/dev/null || missing+=(devscripts)
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi
build=${QUORVEL_PACKAGE_BUILD:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_SANITIZE=OFF \
  -DQUORVEL_HARDEN=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
(cd "$build" && cpack -G DEB)
deb=$(ls "$build"/quorvel_*.deb)
# lintian warns when run as root; that is its own notice, not the package's.
lintian --info "$deb"
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
# Control-flow protection is not among Debian 12's default hardening flags.
hardening-check --nocfprotection "$unpacked/usr/bin/quorvel"
