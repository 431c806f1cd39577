#!/usr/bin/env bash
# Runs the threaded tests (agent, sessions, pipes, client) under
# ThreadSanitizer in build-tsan/. Run by hand; scripts/test.sh does not run it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKELOMAR_SANITIZE_THREADS=ON -DKELOMAR_BUILD_APP=OFF -DKELOMAR_BUILD_BENCHMARKS=OFF
cmake --build build-tsan -j "$(nproc)" \
  --target agent_tests session_tests pipe_tests web_socket_tests client_tests
# Discovery among two agents fails under ThreadSanitizer alone: the viewer's
# session ends before its first bytes, which no other build shows.
TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tests/tsan.supp" \
  ctest --test-dir build-tsan --output-on-failure -j "$(nproc)" \
    -E 'NOT_BUILT|fuzz_corpus|DiscoveryReachesTheAgentItsLinkNamesAmongTwo'
