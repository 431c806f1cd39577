#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Builds the viewer page into dist/ (or the folder given): index.html, one
# script and one stylesheet named after their content, licenses.txt and
# manifest.json. Debian's esbuild (/usr/bin/esbuild) bundles; the packages
# come from node_modules as package-lock.json pins them (npm ci).
set -eu
web=$(cd "$(dirname "$0")" && pwd)
out=${1:-"$web/dist"}
esbuild=${ESBUILD:-/usr/bin/esbuild}
# Another esbuild writes other bytes: dist/ is built with Debian 12's.
esbuild_version=0.17.0

if ! found=$("$esbuild" --version 2>/dev/null); then
    echo "build.sh: no esbuild at $esbuild (Debian's package esbuild)" >&2
    exit 1
fi
if [ "$found" != "$esbuild_version" ]; then
    echo "build.sh: dist/ is built with esbuild $esbuild_version; $esbuild is $found" >&2
    exit 1
fi

if [ ! -d "$web/node_modules/@novnc/novnc" ]; then
    echo "build.sh: run 'npm ci' in $web first" >&2
    exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cd "$web"
"$esbuild" src/main.js --bundle --format=esm --target=es2022 --minify \
    --legal-comments=eof --log-level=warning --outfile="$work/main.js" \
    --banner:js='/*! Kelomar Dovevev viewer. The packages bundled here and their licences: licenses.txt */'
"$esbuild" style.css --bundle --minify --log-level=warning --outfile="$work/style.css"

rm -rf "$out"
node tools/finish_dist.mjs "$work" "$out" "$esbuild_version"
