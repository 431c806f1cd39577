#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Sets up this machine, builds the product and runs the agent: the tray
# application on a desktop, the daemon otherwise or when given its options.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if [[ $# -eq 0 && ( -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ) ]]; then
  cmake --build build --target kelomar-dovevev
  exec build/app/kelomar-dovevev
fi
cmake --build build --target kelomar-dovevevd
exec build/daemon/kelomar-dovevevd "$@"
