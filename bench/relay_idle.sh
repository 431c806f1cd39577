#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# What idle host control connections cost kelomar-relay: starts a relay on
# loopback, opens COUNT (default 10000) control connections with valid tokens
# through relay_idle_client, and prints the time to register them all, the
# relay's memory before and after (and per connection: resident, proportional
# and private, from /proc/PID/smaps_rollup), and the CPU time it spends over
# IDLE_SECONDS (default 10) of idleness.
#
# Usage: bench/relay_idle.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/relay_lib.sh

build=${1:-build}
count=${COUNT:-10000}
idle_seconds=${IDLE_SECONDS:-10}
use_programs "$build" relay_idle_client

# Every connection is a descriptor on each side.
raise_descriptor_limit $((count + 100))

work=$(mktemp -d)
relay_pid=
client_pid=
cleanup() {
  [[ -n $client_pid ]] && kill "$client_pid" 2>/dev/null && wait "$client_pid" 2>/dev/null
  [[ -n $relay_pid ]] && kill "$relay_pid" 2>/dev/null && wait "$relay_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# One source address opens every connection: lift the per-address limit.
start_relay "$relay" "$work/relay.log" --max-connections $((count + 100)) \
  --connections-per-source $((count + 100)) \
  --registrations-per-minute $((count * 10))
port=$relay_port
sleep 0.2
declare -A before after
for key in Rss Pss Private; do before[$key]=$(memory_kib "$relay_pid" $key); done

"$client" "$port" "$count" >"$work/client.log" 2>&1 &
client_pid=$!
wait_for_line "$work/client.log" "registered" 300

hosts=$(metric "$port" 'kelomar_relay_connections{kind="host"}')
for key in Rss Pss Private; do after[$key]=$(memory_kib "$relay_pid" $key); done
ticks_start=$(cpu_ticks "$relay_pid")
sleep "$idle_seconds"
ticks_end=$(cpu_ticks "$relay_pid")
hz=$(getconf CLK_TCK)

echo "hosts online at the relay: $hosts"
for key in Rss Pss Private; do
  echo "relay $key before: ${before[$key]} KiB, after: ${after[$key]} KiB"
  awk -v b="${before[$key]}" -v a="${after[$key]}" -v n="$count" -v k="$key" \
    'BEGIN { printf "relay %s per connection: %.2f KiB\n", k, (a - b) / n }'
done
awk -v t=$((ticks_end - ticks_start)) -v hz="$hz" -v s="$idle_seconds" \
  'BEGIN { printf "relay CPU time over %d s idle: %.2f s\n", s, t / hz }'
