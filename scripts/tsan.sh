#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs the threaded tests (the agent, its control socket, end to end and under
# stress, sessions, pipes, client, and the relay, whose tests start it with
# several threads) under ThreadSanitizer in build-tsan/. scripts/test.sh runs it after the other builds; on its own it
# sets the machine up first.
set -euo pipefail
cd "$(dirname "$0")/.."

[[ ${KELOMAR_SET_UP:-} == 1 ]] || scripts/setup.sh

export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1 CCACHE_DEPEND=1
# Line tables only (-g1): the reports keep their files, lines and inlined
# frames, and the compiler writes far less. -O1 compiles in less time than
# -O2 and runs fast enough under ThreadSanitizer. In batches
# (KELOMAR_UNITY_BUILD), as scripts/test.sh builds.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
  -DKELOMAR_UNITY_BUILD=ON -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
  -DKELOMAR_SANITIZE_THREADS=ON -DKELOMAR_BUILD_APP=OFF -DKELOMAR_BUILD_BENCHMARKS=OFF
cmake --build build-tsan -j "$(nproc)" \
  --target agent_tests control_tests end_to_end_tests stress_tests session_tests pipe_tests \
  web_socket_tests client_tests \
  relay_tests relay_unit_tests
# Only those binaries were built: the other tests are listed as NOT_BUILT.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
  ctest --test-dir build-tsan --output-on-failure -j "$(nproc)" -E 'NOT_BUILT|fuzz_corpus'
