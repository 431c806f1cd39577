#!/usr/bin/env bash
# What idle host control connections cost kelomar-relay: starts a relay on
# loopback, opens COUNT (default 10000) control connections with valid tokens
# through relay_idle_client, and prints the time to register them all, the
# relay's resident memory before and after (and per connection), and the CPU
# time it spends over IDLE_SECONDS (default 10) of idleness.
#
# Usage: bench/relay_idle.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
count=${COUNT:-10000}
idle_seconds=${IDLE_SECONDS:-10}
relay="$build/relay/kelomar-relay"
client="$build/bench/relay_idle_client"
for program in "$relay" "$client"; do
  if [[ ! -x $program ]]; then
    echo "missing $program: build kelomar-relay and relay_idle_client" >&2
    exit 1
  fi
done

# Every connection is a descriptor on each side.
ulimit -n "$(ulimit -Hn)"
if (( $(ulimit -n) < count + 100 )); then
  echo "the descriptor limit ($(ulimit -n)) is too low for $count connections" >&2
  exit 1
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

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
# utime + stime of a process, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
# Waits up to $3 seconds for a line matching $2 in file $1, and prints it.
wait_for_line() {
  local deadline=$((SECONDS + $3))
  until grep -q -- "$2" "$1" 2>/dev/null; do
    if (( SECONDS >= deadline )); then
      echo "timed out waiting for '$2' in $1" >&2
      cat "$1" >&2
      exit 1
    fi
    sleep 0.05
  done
  grep -m1 -- "$2" "$1"
}

# One source address opens every connection: lift the per-address limit.
"$relay" --listen 127.0.0.1:0 --max-connections $((count + 100)) \
  --connections-per-source $((count + 100)) \
  --registrations-per-minute $((count * 10)) >"$work/relay.log" 2>&1 &
relay_pid=$!
port=$(wait_for_line "$work/relay.log" "listening on" 10 | sed -E 's/.*127\.0\.0\.1:([0-9]+).*/\1/')
sleep 0.2
before=$(rss_kib "$relay_pid")

"$client" "$port" "$count" >"$work/client.log" 2>&1 &
client_pid=$!
wait_for_line "$work/client.log" "registered" 300

hosts=$(curl -s "http://127.0.0.1:$port/metrics" |
  awk '/^kelomar_relay_connections\{kind="host"\}/ { print $2 }')
after=$(rss_kib "$relay_pid")
ticks_start=$(cpu_ticks "$relay_pid")
sleep "$idle_seconds"
ticks_end=$(cpu_ticks "$relay_pid")
hz=$(getconf CLK_TCK)

echo "hosts online at the relay: $hosts"
echo "relay RSS before: ${before} KiB, after: ${after} KiB"
awk -v b="$before" -v a="$after" -v n="$count" \
  'BEGIN { printf "relay RSS per connection: %.2f KiB\n", (a - b) / n }'
awk -v t=$((ticks_end - ticks_start)) -v hz="$hz" -v s="$idle_seconds" \
  'BEGIN { printf "relay CPU time over %d s idle: %.2f s\n", s, t / hz }'
