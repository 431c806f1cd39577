#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# What relaying through a cluster costs, side by side in one run: SESSIONS
# (default 4) sessions at once each carry BYTES (default 128 MiB) from the
# host's data connection to its client, as in relay_sessions.sh, through
#   single     one kelomar-relay on every core, no cluster: the baseline;
#   haproxy    two cluster nodes sharing a Redis, every connection through
#              haproxy hashing on the host id, so that host and clients meet
#              on one node and nothing is forwarded;
#   forwarded  the same two nodes, the host's connections to node A and the
#              clients to node B, so that every session crosses the cluster
#              link from B to A.
# ROUNDS (default 3) rounds take the modes in turn, so that a passing load on
# a shared machine falls on all alike, and the medians are shown: total
# throughput, the slowest and fastest session, and the CPU time per GiB of
# the relay side (every relay node plus haproxy) and of the load client,
# which shares the machine's cores with them. The nodes' counts of forwarded
# connections are checked: every session in forwarded mode, none through
# haproxy.
#
# Usage: bench/relay_cluster.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/relay_lib.sh

build=${1:-build}
sessions=${SESSIONS:-4}
bytes=${BYTES:-$((128 << 20))}
rounds=${ROUNDS:-3}
use_programs "$build" relay_sessions_client
require_cluster_programs

work=$(mktemp -d)
pids=()
cleanup() {
  stop_processes "${pids[@]}"
  rm -rf "$work"
}
trap cleanup EXIT

# Every connection comes from 127.0.0.1 (haproxy's included), and all
# sessions wait for one host.
limits=(--pending-per-host "$sessions" --clients-per-minute 100000)
start_relay "$relay" "$work/single.log" "${limits[@]}" >/dev/null
pids+=("$relay_pid")
single_pid=$relay_pid single_port=$relay_port

start_redis "$work"
pids+=("$redis_pid")
make_cluster_secret "$work/cluster-secret"
declare -A node_pid node_port
for node in a b; do
  start_cluster_node "$relay" "$work/node-$node.log" "relay-$node" "$work/cluster-secret" \
    "$redis_port" "${limits[@]}"
  pids+=("$relay_pid")
  node_pid[$node]=$relay_pid node_port[$node]=$relay_port
done
start_haproxy "$work/haproxy.log" 1000 "${node_port[a]}" "${node_port[b]}"
pids+=("$haproxy_pid")

modes=(single haproxy forwarded)
# Where each mode sends the host's connections, then the clients, and whose
# CPU time is the relay side's.
declare -A host_port=([single]=$single_port [haproxy]=$haproxy_port [forwarded]=${node_port[a]})
declare -A client_port=([single]=$single_port [haproxy]=$haproxy_port [forwarded]=${node_port[b]})
declare -A relay_side=([single]=$single_pid
  [haproxy]="${node_pid[a]} ${node_pid[b]} $haproxy_pid"
  [forwarded]="${node_pid[a]} ${node_pid[b]} $haproxy_pid")

side_ticks() {
  local each sum=0
  for each in $1; do sum=$((sum + $(cpu_ticks "$each"))); done
  echo "$sum"
}

forwarded_total() {
  echo $(($(metric "${node_port[a]}" kelomar_relay_cluster_forwarded_total) +
    $(metric "${node_port[b]}" kelomar_relay_cluster_forwarded_total)))
}

load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)
hz=$(getconf CLK_TCK)
gib=$(awk -v b="$bytes" -v n="$sessions" 'BEGIN { printf "%.6f", b * n / 1073741824 }')

declare -A runs forwards
for ((round = 1; round <= rounds; ++round)); do
  for mode in "${modes[@]}"; do
    echo "Round $round of $rounds, $mode…" >&2
    forwarded_before=$(forwarded_total)
    before=$(side_ticks "${relay_side[$mode]}")
    haproxy_before=$(cpu_ticks "$haproxy_pid")
    line=$("$client" "${host_port[$mode]}" "$sessions" "$bytes" "${client_port[$mode]}")
    relay_s=$(awk -v t=$(($(side_ticks "${relay_side[$mode]}") - before)) -v hz="$hz" \
      'BEGIN { printf "%.3f", t / hz }')
    haproxy_s=$(awk -v t=$(($(cpu_ticks "$haproxy_pid") - haproxy_before)) -v hz="$hz" \
      'BEGIN { printf "%.3f", t / hz }')
    forwarded=$(($(forwarded_total) - forwarded_before))
    forwards[$mode]+="$forwarded "
    # Forwarded mode also forwards the client that finds the host reachable.
    if [[ $mode == forwarded ]]; then expected=$((forwarded >= sessions)); else
      expected=$((forwarded == 0))
    fi
    if ((!expected)); then
      echo "$mode mode forwarded $forwarded connections for $sessions sessions" >&2
      exit 1
    fi
    runs[$mode,mbps]+="$(field mbps "$line")"$'\n'
    runs[$mode,slowest]+="$(field slowest_mbps "$line")"$'\n'
    runs[$mode,fastest]+="$(field fastest_mbps "$line")"$'\n'
    runs[$mode,relay]+="$(awk -v s="$relay_s" -v g="$gib" 'BEGIN { printf "%.3f", s / g }')"$'\n'
    runs[$mode,haproxy]+="$(awk -v s="$haproxy_s" -v g="$gib" 'BEGIN { printf "%.3f", s / g }')"$'\n'
    runs[$mode,client]+="$(awk -v s="$(field client_cpu_s "$line")" -v g="$gib" \
      'BEGIN { printf "%.3f", s / g }')"$'\n'
  done
done

figure() { grep . <<<"${runs[$1,$2]}" | median; }

echo
echo "Relayed sessions through a cluster on 127.0.0.1 — $(nproc) cores, every relay on" \
  "every core, $sessions sessions × $(numfmt --to=iec-i "$bytes")B each, median of $rounds rounds"
echo "Load average before the runs: $load_at_start (others' work on this machine counts too)"
echo
printf '%-10s %11s %13s %13s %16s %16s %17s  %s\n' mode "total MB/s" "slowest MB/s" \
  "fastest MB/s" "relay CPU s/GiB" "(haproxy's part)" "client CPU s/GiB" "forwarded per round"
for mode in "${modes[@]}"; do
  haproxy_part=-
  [[ $mode != single ]] && haproxy_part=$(figure "$mode" haproxy)
  printf '%-10s %11.0f %13.0f %13.0f %16s %16s %17s  %s\n' "$mode" \
    "$(figure "$mode" mbps)" "$(figure "$mode" slowest)" "$(figure "$mode" fastest)" \
    "$(figure "$mode" relay)" "$haproxy_part" "$(figure "$mode" client)" \
    "${forwards[$mode]% }"
done
echo "(relay CPU: single is the one relay; haproxy and forwarded are both nodes plus haproxy)"
awk -v s="$(figure single mbps)" -v h="$(figure haproxy mbps)" -v f="$(figure forwarded mbps)" \
  'BEGIN { printf "\nhaproxy / single: %.2f× total throughput; forwarded / single: %.2f×\n", h / s, f / s }'
