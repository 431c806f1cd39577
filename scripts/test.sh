#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Sets up this machine, builds everything and runs the whole test suite twice:
# once as built for users, once under AddressSanitizer + UndefinedBehaviorSanitizer;
# in between builds the Debian packages and tries them as installed; then the
# threaded tests once more under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

# One layout for every C++ file, as .clang-format describes it.
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

# The browser viewer page: its packages as the lock file pins them, the
# committed dist/ rebuilt byte for byte from its sources, and its own tests.
relay/web/test.sh

jobs=$(nproc)

# Every program the tests drive was installed above: a test that would skip
# for want of one fails here instead.
export KELOMAR_REQUIRE_PROGRAMS=1

# ccache keeps a rebuild of unchanged sources cheap, in any clone of the tree.
# Its depend mode takes the included files from the compiler's own list
# instead of preprocessing each file once more when the cache misses.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1 CCACHE_DEPEND=1
launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

# The programs are compiled as the packages compile them (whose objects ccache
# keeps for the package build below); the tests and benchmarks with line
# tables only.
# Every build here compiles in batches (KELOMAR_UNITY_BUILD): about half the
# compiling of a file at a time.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELOMAR_UNSHIPPED_LINE_TABLES=ON \
  -DKELOMAR_UNITY_BUILD=ON "${launcher[@]}"
# In the locale debhelper builds with (ccache keys on it), so that the
# package build below takes this build's objects.
LC_ALL=C.UTF-8 cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

# The Debian packages, built from the objects above, installed, tried from
# /usr/bin and purged.
scripts/test-packages.sh

# Line tables only (-g1): the sanitizers' reports keep their files, lines and
# inlined frames, and the compiler writes far less.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
  -DKELOMAR_SANITIZE=ON -DKELOMAR_BUILD_BENCHMARKS=OFF -DKELOMAR_UNITY_BUILD=ON "${launcher[@]}"
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

KELOMAR_SET_UP=1 scripts/tsan.sh
