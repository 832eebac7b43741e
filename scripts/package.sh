#!/usr/bin/env bash
# Builds the Debian package in build-package/ (a release build with the usual hardening) and checks
# it: lintian on the package, hardening-check on the program as the package installs it
# (both installed here if missing). The package lands in build-package/quorvel_VERSION-1_ARCH.deb,
# its debug symbols in build-package/quorvel-dbgsym_VERSION-1_ARCH.ddeb; install it with
#   apt-get install ./build-package/quorvel_*.deb
# Tests and benchmarks are left out of this build (BUILD_TESTING=OFF): run scripts/test.sh
# for them, in build/. QUORVEL_PACKAGE_BUILD names another build folder, QUORVEL_JOBS the parallel jobs.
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
build=${QUORVEL_PACKAGE_BUILD:-build-package}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_SANITIZE=OFF \
  -DQUORVEL_HARDEN=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"${QUORVEL_JOBS:-$(nproc)}"
rm -f "$build"/quorvel_*.deb "$build"/quorvel-dbgsym_*.ddeb
(cd "$build" && cpack -G DEB)
deb=$(ls "$build"/quorvel_*.deb)
ddeb=$(ls "$build"/quorvel-dbgsym_*.ddeb)
# The program and its module carry no debug symbols; the -dbgsym package holds them, found
# by build id (as gdb and debuginfod look them up). CPack writes its checksums with the
# build folder's absolute paths and leaves out the documentation: made again here, the
# documentation a link to the main package's as in Debian's own debug packages.
repack=$(mktemp -d)
trap 'rm -rf "$repack"' EXIT
dpkg-deb -R "$ddeb" "$repack/root"
ls "$repack"/root/usr/lib/debug/.build-id/*/*.debug >/dev/null ||
  { echo "package.sh: no debug symbols in $ddeb" >&2; exit 1; }
mkdir -p "$repack/root/usr/share/doc"
ln -s quorvel "$repack/root/usr/share/doc/quorvel-dbgsym"
(cd "$repack/root" && find usr -type f | sort | xargs md5sum >DEBIAN/md5sums)
dpkg-deb --root-owner-group -Zxz -b "$repack/root" "$ddeb" >/dev/null
lintian --info "$ddeb"
# lintian warns when run as root; that is its own notice, not the package's.
lintian --info "$deb"
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked" "$repack"' EXIT
dpkg-deb -x "$deb" "$unpacked"
# Control-flow protection is not among Debian 12's hardening flags, and cannot show there
# anyway: its C start files carry no CET marking, so no program linked with them has one.
hardening-check --nocfprotection "$unpacked/usr/bin/quorvel"
