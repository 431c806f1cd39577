#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Rebuilds the viewer page into a scratch folder and fails unless it is
# byte for byte the committed dist/: what the relay embeds is what these
# sources build.
set -eu
web=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$web/build.sh" "$work/dist"
if ! diff -r "$work/dist" "$web/dist"; then
    echo "check.sh: dist/ is not what the sources build; run relay/web/build.sh and commit dist/" >&2
    exit 1
fi
echo "check.sh: dist/ matches its sources"
