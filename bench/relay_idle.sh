#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# What idle host control connections cost kelomar-relay: starts a relay on
# loopback, opens COUNT control connections with valid tokens through
# relay_idle_client, and prints, for each STEP (default 1000) of them, how
# long registering them took and how much CPU the relay spent on them, per
# thousand hosts; then the relay's memory before and after (and per
# connection: resident, proportional and private, from
# /proc/PID/smaps_rollup), and the CPU time it spends over IDLE_SECONDS
# (default 10) of idleness.
#
# Each connection is a descriptor in the relay and one in the client: COUNT
# defaults to as many as the hard descriptor limit of one process allows
# (less a few for the programs' own files), at most 100,000. The clients
# come from SOURCES loopback addresses in turn (default: one for each
# thousand hosts), so that no source address runs short of ports.
#
# Usage: bench/relay_idle.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/relay_lib.sh

build=${1:-build}
idle_seconds=${IDLE_SECONDS:-10}
step=${STEP:-1000}
use_programs "$build" relay_idle_client

# Descriptors that each program needs besides its connections.
reserve=100
hard_limit=$(ulimit -Hn)
most=100000
if [[ $hard_limit != unlimited ]] && (( hard_limit - reserve < most )); then
  most=$((hard_limit - reserve))
fi
count=${COUNT:-$most}
sources=${SOURCES:-$(((count + 999) / 1000))}
if (( count > most )); then
  echo "COUNT $count is beyond what the descriptor limit allows ($most)" >&2
  exit 1
fi
if (( sources > 254 )); then
  sources=254
fi
raise_descriptor_limit $((count + reserve))
if [[ -z ${COUNT:-} && $most -lt 100000 ]]; then
  echo "the hard descriptor limit is $hard_limit per process: $count hosts at most"
fi

work=$(mktemp -d)
relay_pid=
client_pid=
cleanup() {
  [[ -n $client_pid ]] && kill "$client_pid" 2>/dev/null && wait "$client_pid" 2>/dev/null
  [[ -n $relay_pid ]] && kill "$relay_pid" 2>/dev/null && wait "$relay_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The per-source limits hold for each of the client's addresses: lifted.
start_relay "$relay" "$work/relay.log" --max-connections $((count + reserve)) \
  --connections-per-source $((count + reserve)) \
  --registrations-per-minute $((count * 10))
port=$relay_port
sleep 0.2
declare -A before after
for key in Rss Pss Private; do before[$key]=$(memory_kib "$relay_pid" $key); done

"$client" "$port" "$count" --sources "$sources" --step "$step" --relay-pid "$relay_pid" \
  >"$work/client.log" 2>&1 &
client_pid=$!
wait_for_line "$work/client.log" "registered" 600

hosts=$(metric "$port" 'kelomar_relay_connections{kind="host"}')
for key in Rss Pss Private; do after[$key]=$(memory_kib "$relay_pid" $key); done
ticks_start=$(cpu_ticks "$relay_pid")
sleep "$idle_seconds"
ticks_end=$(cpu_ticks "$relay_pid")
hz=$(getconf CLK_TCK)

echo "$count hosts from $sources loopback addresses, in steps of $step:"
echo "   hosts   step s   ms per 1000   relay CPU ms per 1000   client CPU ms per 1000"
grep '^step ' "$work/client.log" | awk '
  {
    for (i = 2; i <= NF; ++i) { split($i, kv, "="); v[kv[1]] = kv[2] }
    n = v["hosts"] - previous; previous = v["hosts"]
    per = 1000 / n
    printf "%8d %8.3f %13.1f %23.1f %24.1f\n", v["hosts"], v["seconds"],
      v["seconds"] * 1000 * per, v["relay_cpu"] * 1000 * per, v["client_cpu"] * 1000 * per
    total += v["seconds"]; ms[NR] = v["seconds"] * 1000 * per; steps = NR
  }
  END {
    quarter = int((steps + 3) / 4); first = 0; last = 0
    for (i = 1; i <= quarter; ++i) { first += ms[i]; last += ms[steps - quarter + i] }
    printf "all registered in %.2f s; ms per 1000 hosts: %.1f over the first quarter, %.1f over the last\n",
      total, first / quarter, last / quarter
  }'
echo "hosts online at the relay: $hosts"
for key in Rss Pss Private; do
  echo "relay $key before: ${before[$key]} KiB, after: ${after[$key]} KiB"
  awk -v b="${before[$key]}" -v a="${after[$key]}" -v n="$count" -v k="$key" \
    'BEGIN { printf "relay %s per connection: %.2f KiB\n", k, (a - b) / n }'
done
awk -v t=$((ticks_end - ticks_start)) -v hz="$hz" -v s="$idle_seconds" \
  'BEGIN { printf "relay CPU time over %d s idle: %.2f s\n", s, t / hz }'
