#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs every Debian package the build, the tests and the programs the tests
# drive need. Safe to run again: it does nothing when everything is present.
set -euo pipefail

packages=(
  # toolchain; Python builds the English catalogue and checks the translations
  build-essential cmake ninja-build pkg-config clang llvm libclang-rt-14-dev
  clang-format ccache python3
  # Debian packages of the programs
  debhelper lintian systemd man-db
  # libraries of the core
  libboost-dev libssl-dev libsodium-dev nlohmann-json3-dev liburiparser-dev
  libutf8proc-dev libavahi-client-dev libsecret-1-dev libglib2.0-dev libsystemd-dev libhiredis-dev
  libxcb1-dev libxcb-randr0-dev libxau-dev libwayland-dev wayland-protocols libqrencode-dev
  # tray application
  qt6-base-dev qt6-svg-dev
  libgl-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev libjpeg-dev
  # real programs the tests drive
  avahi-daemon avahi-utils dbus dbus-x11 libglib2.0-bin gnome-keyring libsecret-tools
  haproxy redis-server x11vnc xvfb sway wayvnc tigervnc-standalone-server tigervnc-scraping-server
  x11-xserver-utils x11-utils xauth vncsnapshot zbar-tools openssh-client procps
  # the browser viewer page: its build, its own tests and a real browser
  nodejs esbuild chromium chromium-driver python3-selenium
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
# The viewer page's packages come through npm: some Node.js builds carry it,
# Debian's comes apart.
command -v npm >/dev/null || missing+=(npm)
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=""
[[ $(id -u) -ne 0 ]] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
