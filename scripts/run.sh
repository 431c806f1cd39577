#!/usr/bin/env bash
# Sets up this machine, builds the product and runs the agent.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target kelomar-dovevevd
exec build/daemon/kelomar-dovevevd "$@"
