#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Sessions relayed in parallel: kelomar-relay serving on one thread per core
# against the same relay on one thread (--threads 1), side by side in one
# run. SESSIONS (default 8) sessions at once each carry BYTES (default
# 256 MiB) from the host's data connection to its client; relay_sessions_client
# plays both ends, sealing nothing, so the relay is what is measured. ROUNDS
# (default 3) rounds take the two relays in turn, so that a passing load on a
# shared machine falls on both alike, and the medians are shown: total
# throughput, the slowest and fastest session, and the CPU time per GiB of the
# relay and of the load client (which shares the machine's cores with it).
#
# Usage: bench/relay_sessions.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/relay_lib.sh

build=${1:-build}
sessions=${SESSIONS:-8}
bytes=${BYTES:-$((256 << 20))}
rounds=${ROUNDS:-3}
use_programs "$build" relay_sessions_client

work=$(mktemp -d)
declare -A pid port
cleanup() {
  local each
  for each in "${pid[@]}"; do
    kill "$each" 2>/dev/null && wait "$each" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT

cores=$(nproc)
modes=(every-core one-thread)
declare -A threads=([every-core]=$cores [one-thread]=1)
# Every connection comes from 127.0.0.1, and all sessions wait for one host.
for mode in "${modes[@]}"; do
  start_relay "$relay" "$work/$mode.log" --threads "${threads[$mode]}" \
    --pending-per-host "$sessions" --clients-per-minute 100000 >/dev/null
  pid[$mode]=$relay_pid port[$mode]=$relay_port
done
load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)
hz=$(getconf CLK_TCK)
gib=$(awk -v b="$bytes" -v n="$sessions" 'BEGIN { printf "%.6f", b * n / 1073741824 }')

declare -A runs
for ((round = 1; round <= rounds; ++round)); do
  for mode in "${modes[@]}"; do
    echo "Round $round of $rounds, $mode…" >&2
    before=$(cpu_ticks "${pid[$mode]}")
    line=$("$client" "${port[$mode]}" "$sessions" "$bytes")
    relay_s=$(awk -v t=$(($(cpu_ticks "${pid[$mode]}") - before)) -v hz="$hz" \
      'BEGIN { printf "%.3f", t / hz }')
    runs[$mode,mbps]+="$(field mbps "$line")"$'\n'
    runs[$mode,slowest]+="$(field slowest_mbps "$line")"$'\n'
    runs[$mode,fastest]+="$(field fastest_mbps "$line")"$'\n'
    runs[$mode,relay]+="$(awk -v s="$relay_s" -v g="$gib" 'BEGIN { printf "%.3f", s / g }')"$'\n'
    runs[$mode,client]+="$(awk -v s="$(field client_cpu_s "$line")" -v g="$gib" \
      'BEGIN { printf "%.3f", s / g }')"$'\n'
  done
done

figure() { grep . <<<"${runs[$1,$2]}" | median; }

echo
echo "Relayed sessions in parallel on 127.0.0.1 — $cores cores," \
  "$sessions sessions × $(numfmt --to=iec-i "$bytes")B each, median of $rounds rounds"
echo "Load average before the runs: $load_at_start (others' work on this machine counts too)"
echo
printf '%-12s %8s %11s %13s %13s %15s %16s\n' relay threads "total MB/s" "slowest MB/s" \
  "fastest MB/s" "relay CPU s/GiB" "client CPU s/GiB"
for mode in "${modes[@]}"; do
  printf '%-12s %8s %11.0f %13.0f %13.0f %15s %16s\n' "$mode" "${threads[$mode]}" \
    "$(figure "$mode" mbps)" "$(figure "$mode" slowest)" "$(figure "$mode" fastest)" \
    "$(figure "$mode" relay)" "$(figure "$mode" client)"
done
awk -v a="$(figure every-core mbps)" -v b="$(figure one-thread mbps)" -v c="$cores" \
  'BEGIN { printf "\nevery core / one thread: %.2f× total throughput (%d cores; the load client shares them)\n", a / b, c }'
