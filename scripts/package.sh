#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian packages the Debian way (dpkg-buildpackage with debian/)
# and leaves them, with their debug symbols, .buildinfo and .changes, in
# the folder given (build-deb/ by default):
#   kelomar-dovevev  the tray application, kelomar-dovevevd and its user unit
#   kelomar-relay    the relay and its socket-activated system service
#   kelomar-connect  the client
# The package build compiles with the flags of scripts/test.sh's build and
# takes its objects from ccache, so after that build it costs little more
# than linking.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build-deb}")

scripts/setup.sh

# ccache first in PATH, as Debian's ccache package intends; paths relative to
# the clone, so that objects of any clone of the tree serve.
# debhelper gives the build a HOME of its own, so the cache is named here.
export PATH="/usr/lib/ccache:$PATH" CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1 CCACHE_DEPEND=1
export CCACHE_DIR="${CCACHE_DIR:-$(ccache -k cache_dir)}"
# ccache caches what uses a precompiled header only with this sloppiness (for
# a ccache launcher, cmake/precompiled_asio.cmake adds it to the command).
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:+$CCACHE_SLOPPINESS,}pch_defines,time_macros"
export DEB_BUILD_OPTIONS="parallel=$(nproc) nocheck ${DEB_BUILD_OPTIONS:-}"

version=$(dpkg-parsechangelog -S Version)
arch=$(dpkg-architecture -q DEB_HOST_ARCH)
changes="../kelomar-dovevev_${version}_${arch}.changes"

dpkg-buildpackage -b -us -uc

# dpkg-buildpackage writes beside the tree; the .changes file names the rest.
mkdir -p "$out"
files=$(sed -n '/^Files:/,/^[^ ]/s/^ [0-9a-f]\{32\} [0-9]* [^ ]* [^ ]* //p' "$changes")
for file in $files; do
  mv -f "../$file" "$out/"
done
mv -f "$changes" "$out/"
ls -1 "$out"
