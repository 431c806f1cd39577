#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Everything the viewer page's tests need, in one command: the packages as
# the lock file pins them, dist/ checked against its sources, then the
# node tests.
set -eu
web=$(cd "$(dirname "$0")" && pwd)
cd "$web"
if [ ! -d node_modules/@novnc/novnc ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    npm ci --no-audit --no-fund --loglevel=error
fi
./check.sh
node --test test/
