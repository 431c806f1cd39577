#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Renders the tray panel and the status window to docs/screenshots/*.png under
# a virtual X display, with the desktop's default fonts.
#   scripts/screenshots.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" --target app_screenshots
xvfb-run -a -s "-screen 0 1280x800x24" env QT_QPA_PLATFORM=xcb \
    "$build/tests/app/app_screenshots" docs/screenshots
ls docs/screenshots
