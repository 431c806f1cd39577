#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# What idle host control connections cost a cluster of kelomar-relay nodes:
# starts NODES (default 3) nodes sharing a Redis behind haproxy, which hashes
# on the host id as a cluster wants, opens COUNT (default 10000) control
# connections with valid tokens through haproxy with relay_idle_client, and
# prints the time to upgrade them all and until Redis holds every
# registration, how many hosts each node holds (by its /metrics and by
# Redis), each node's memory per connection it holds (resident, proportional
# and private, from /proc/PID/smaps_rollup) and haproxy's per host, Redis's
# used_memory per host, and the CPU time each process spends over
# IDLE_SECONDS (default 10) of idleness (a node renews its registrations every
# 5 s).
#
# Every host costs haproxy two descriptors: the hard limit (ulimit -Hn) must
# exceed twice COUNT.
#
# Usage: bench/relay_cluster_idle.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/relay_lib.sh

build=${1:-build}
count=${COUNT:-10000}
idle_seconds=${IDLE_SECONDS:-10}
nodes=${NODES:-3}
use_programs "$build" relay_idle_client
require_cluster_programs

# haproxy inherits the limit, and holds both ends of every connection.
if (( $(ulimit -Hn) < 2 * count + 200 )); then
  echo "haproxy needs $((2 * count + 200)) descriptors for $count hosts, over the hard" \
    "limit ($(ulimit -Hn)): COUNT=$((($(ulimit -Hn) - 200) / 2)) at most" >&2
  exit 1
fi
raise_descriptor_limit $((2 * count + 200))

work=$(mktemp -d)
pids=()
client_pid=
cleanup() {
  stop_processes "${pids[@]}" $client_pid
  rm -rf "$work"
}
trap cleanup EXIT

start_redis "$work"
pids+=("$redis_pid")
make_cluster_secret "$work/cluster-secret"
names=() ports=()
declare -A pid
for ((i = 1; i <= nodes; ++i)); do
  name=relay-$i
  # Every connection comes from haproxy's 127.0.0.1: lift the per-source limits.
  start_cluster_node "$relay" "$work/$name.log" "$name" "$work/cluster-secret" "$redis_port" \
    --max-connections $((count + 100)) --connections-per-source $((count + 100)) \
    --registrations-per-minute $((count * 10))
  names+=("$name") ports+=("$relay_port")
  pid[$name]=$relay_pid
  pids+=("$relay_pid")
done
# haproxy asks for twice maxconn and a few more descriptors.
start_haproxy "$work/haproxy.log" $((count + 50)) "${ports[@]}"
pid[haproxy]=$haproxy_pid pid[redis]=$redis_pid
pids+=("$haproxy_pid")
processes=("${names[@]}" haproxy redis)

used_memory() { redis-cli -p "$redis_port" INFO memory | sed -n 's/^used_memory:\([0-9]*\).*/\1/p'; }
# Host keys and node keys.
redis_keys() { redis-cli -p "$redis_port" DBSIZE; }

sleep 0.2
declare -A before after
for name in "${processes[@]}"; do
  for key in Rss Pss Private; do before[$name,$key]=$(memory_kib "${pid[$name]}" $key); done
done
redis_before=$(used_memory)
load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)

started=$(date +%s.%N)
"$client" "$haproxy_port" "$count" >"$work/client.log" 2>&1 &
client_pid=$!
upgraded=$(wait_for_line "$work/client.log" "registered" 300)
# Registrations reach Redis a moment after the upgrades.
deadline=$((SECONDS + 60))
until (($(redis_keys) >= count + nodes)); do
  if ((SECONDS >= deadline)); then
    echo "Redis holds $(redis_keys) keys, not $count hosts and $nodes nodes" >&2
    exit 1
  fi
  sleep 0.05
done
in_redis=$(awk -v s="$started" -v e="$(date +%s.%N)" 'BEGIN { printf "%.2f", e - s }')

declare -A held registered
for ((i = 0; i < nodes; ++i)); do
  held[${names[i]}]=$(metric "${ports[i]}" 'kelomar_relay_connections{kind="host"}')
done
# Each host key's value is the name of the node that holds it.
while read -r name hosts; do
  registered[$name]=$hosts
done < <(redis-cli -p "$redis_port" --raw EVAL "
  local held = {}
  for _, key in ipairs(redis.call('KEYS', 'kelomar-relay:host:*')) do
    local node = redis.call('GET', key)
    held[node] = (held[node] or 0) + 1
  end
  local lines = {}
  for node, hosts in pairs(held) do lines[#lines + 1] = node .. ' ' .. hosts end
  return lines" 0)
held[haproxy]=$count held[redis]=$count
for name in "${processes[@]}"; do
  for key in Rss Pss Private; do after[$name,$key]=$(memory_kib "${pid[$name]}" $key); done
done
redis_after=$(used_memory)

declare -A ticks
for name in "${processes[@]}"; do ticks[$name]=$(cpu_ticks "${pid[$name]}"); done
sleep "$idle_seconds"
for name in "${processes[@]}"; do ticks[$name]=$(($(cpu_ticks "${pid[$name]}") - ticks[$name])); done
hz=$(getconf CLK_TCK)

echo
echo "Idle hosts through haproxy on 127.0.0.1 — $nodes nodes sharing a Redis, $count hosts"
echo "Load average before the run: $load_at_start (others' work on this machine counts too)"
echo "upgrades: $upgraded"
echo "all $count registrations in Redis $in_redis s after the first connection began"
echo
printf '%-9s %7s %9s %14s %14s %18s %12s\n' process hosts "in Redis" "RSS KiB/host" \
  "PSS KiB/host" "private KiB/host" "idle CPU s"
for name in "${processes[@]}"; do
  per_host=()
  for key in Rss Pss Private; do
    per_host+=("$(awk -v b="${before[$name,$key]}" -v a="${after[$name,$key]}" \
      -v n="${held[$name]:-0}" 'BEGIN { if (n > 0) printf "%.2f", (a - b) / n; else print "-" }')")
  done
  printf '%-9s %7s %9s %14s %14s %18s %12.2f\n' "$name" "${held[$name]:--}" \
    "${registered[$name]:--}" "${per_host[@]}" "$(awk -v t="${ticks[$name]}" -v hz="$hz" \
    'BEGIN { print t / hz }')"
done
echo "(haproxy and redis: per host of all; haproxy holds both ends of each; idle CPU over $idle_seconds s)"
awk -v b="$redis_before" -v a="$redis_after" -v n="$count" \
  'BEGIN { printf "Redis used_memory: %d bytes before, %d after: %.0f bytes per host\n", b, a, (a - b) / n }'
