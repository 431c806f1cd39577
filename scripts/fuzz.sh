#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# scripts/fuzz.sh [SECONDS | --runs COUNT] [TARGET...]
#
# Fuzzes what reads outside input with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer: each target (all of fuzz/ by default) for
# SECONDS (default 60), or for COUNT executions. Builds with clang in
# build-fuzz/. Each target starts from its seeds in fuzz/corpus/ and grows a
# working corpus in
# build-fuzz/corpus/; a crashing input is written to build-fuzz/crashes/ and
# ends the run with a failure. Worth keeping: add a small input that reaches
# new code to fuzz/corpus/, where the normal test run replays it.
set -euo pipefail
cd "$(dirname "$0")/.."

limit=(-max_total_time="${1:-60}")
if [[ ${1:-} == --runs ]]; then
  limit=(-runs="$2")
  shift
fi
shift || true
targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  for source in fuzz/*_fuzz.cpp; do
    name=$(basename "$source" _fuzz.cpp)
    targets+=("$name")
  done
fi

scripts/setup.sh

export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
  -DKELOMAR_FUZZ=ON -DKELOMAR_BUILD_APP=OFF -DKELOMAR_BUILD_BENCHMARKS=OFF -DBUILD_TESTING=OFF
cmake --build build-fuzz -j "$(nproc)" --target "${targets[@]/%/_fuzz}"

mkdir -p build-fuzz/crashes
for name in "${targets[@]}"; do
  mkdir -p "build-fuzz/corpus/$name"
  echo "== $name: ${limit[*]}"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "build-fuzz/fuzz/${name}_fuzz" "${limit[@]}" -print_final_stats=1 \
      -artifact_prefix="build-fuzz/crashes/$name-" \
      "build-fuzz/corpus/$name" "fuzz/corpus/$name"
done
