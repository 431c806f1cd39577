# SPDX-License-Identifier: Apache-2.0
# Shell pieces the relay benchmarks share (relay_idle.sh, relay_sessions.sh,
# relay_cluster.sh, relay_cluster_idle.sh): sourced from the repository's root,
# not run.

# Sets relay and client to BUILD's kelomar-relay and bench client CLIENT;
# exits unless both are built.
use_programs() {
  relay="$1/relay/kelomar-relay"
  client="$1/bench/$2"
  local program
  for program in "$relay" "$client"; do
    if [[ ! -x $program ]]; then
      echo "missing $program: build kelomar-relay and $2" >&2
      exit 1
    fi
  done
}

# Exits unless redis-server, redis-cli and haproxy are installed.
require_cluster_programs() {
  local program
  for program in redis-server redis-cli haproxy; do
    if ! command -v "$program" >/dev/null; then
      echo "missing $program: scripts/setup.sh installs it" >&2
      exit 1
    fi
  done
}

# KEY's figure in KiB in /proc/PID/smaps_rollup (Rss, Pss; Private is
# Private_Clean plus Private_Dirty).
memory_kib() {
  awk -v key="$2" '$1 == key ":" || (key == "Private" && $1 ~ /^Private_(Clean|Dirty):$/) \
    { sum += $2 } END { print sum + 0 }' "/proc/$1/smaps_rollup"
}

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

# Starts RELAY on a free loopback port with the flags after it, its output in
# LOG; sets relay_pid and relay_port.
start_relay() {
  local relay=$1 log=$2
  shift 2
  "$relay" --listen 127.0.0.1:0 "$@" >"$log" 2>&1 &
  relay_pid=$!
  relay_port=$(wait_for_line "$log" "listening on" 10 |
    sed -E 's/.*127\.0\.0\.1:([0-9]+).*/\1/')
}

# The value of KEY in a line of key=value pairs.
field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$2"; }

# The median of the numbers on standard input, one a line.
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Raises the soft descriptor limit to the hard one; fails when that is below
# $1, what the run needs.
raise_descriptor_limit() {
  ulimit -n "$(ulimit -Hn)"
  if (( $(ulimit -n) < $1 )); then
    echo "the descriptor limit ($(ulimit -n)) is below the $1 this run needs" >&2
    exit 1
  fi
}

# A loopback port that no socket uses now, below the ephemeral range that
# outgoing connections take theirs from; for programs that cannot bind port 0
# and report it. Another program may still take it first: retry on failure.
free_port() {
  local low=$(($(cut -f1 /proc/sys/net/ipv4/ip_local_port_range) - 1)) port
  while :; do
    port=$((10000 + RANDOM % (low - 10000)))
    awk -v p="$(printf '%04X' "$port")" 'FNR > 1 && split($2, a, ":") && a[2] == p \
      { found = 1 } END { exit !found }' /proc/net/tcp /proc/net/tcp6 || break
  done
  echo "$port"
}

# The value of metric NAME (with its labels, as printed) in the /metrics of
# the relay at loopback port $1; bash's own /dev/tcp, so that no HTTP client
# is needed.
metric() {
  local fd reply
  exec {fd}<>"/dev/tcp/127.0.0.1/$1"
  printf 'GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' >&"$fd"
  reply=$(cat <&"$fd")
  exec {fd}>&-
  awk -v name="$2" '$1 == name { print $2 }' <<<"${reply//$'\r'/}"
}

# Starts redis-server on a free loopback port, keeping nothing on disk, with
# its files and log in DIR; sets redis_pid and redis_port.
start_redis() {
  local dir=$1
  for _ in 1 2 3 4 5; do
    redis_port=$(free_port)
    redis-server --port "$redis_port" --bind 127.0.0.1 --save '' --appendonly no \
      --dir "$dir" --daemonize no >"$dir/redis.log" 2>&1 &
    redis_pid=$!
    local deadline=$((SECONDS + 10))
    while kill -0 "$redis_pid" 2>/dev/null && (( SECONDS < deadline )); do
      [[ $(redis-cli -p "$redis_port" PING 2>/dev/null) == PONG ]] && return 0
      sleep 0.05
    done
    kill "$redis_pid" 2>/dev/null && wait "$redis_pid" 2>/dev/null
  done
  echo "redis-server did not start:" >&2
  cat "$dir/redis.log" >&2
  exit 1
}

# A cluster secret, readable by its owner only, in FILE.
make_cluster_secret() {
  (umask 077 && head -c 48 /dev/urandom | base64 >"$1")
}

# Starts RELAY as cluster node NAME with the secret in SECRET and the Redis
# at loopback port REDIS_PORT, its output in LOG, then the flags after these;
# sets relay_pid and relay_port, and returns once the node reaches Redis.
start_cluster_node() {
  local relay=$1 log=$2 name=$3 secret=$4 redis=$5
  shift 5
  start_relay "$relay" "$log" --redis "redis://127.0.0.1:$redis" --node-name "$name" \
    --cluster-listen 127.0.0.1:0 --cluster-secret-file "$secret" "$@" >/dev/null
  wait_for_line "$log" "registered at" 10 >/dev/null
}

# Starts haproxy balancing HTTP on a free loopback port over the relays at
# the loopback ports after LOG and MAXCONN, by the host id in the request as
# a cluster wants it; sets haproxy_pid and haproxy_port. Its configuration
# and log go beside LOG.
start_haproxy() {
  local log=$1 maxconn=$2 node
  shift 2
  for _ in 1 2 3 4 5; do
    haproxy_port=$(free_port)
    {
      printf 'global\n  maxconn %s\n' "$maxconn"
      printf 'defaults\n  mode http\n  timeout connect 5s\n  timeout client 2m\n'
      printf '  timeout server 2m\n  timeout tunnel 2m\n  retries 2\n  option redispatch\n'
      printf 'frontend relay\n  bind 127.0.0.1:%s\n  default_backend nodes\n' "$haproxy_port"
      printf 'backend nodes\n  balance url_param id\n  hash-type consistent\n'
      for node in "$@"; do
        printf '  server node-%s 127.0.0.1:%s check inter 2s\n' "$node" "$node"
      done
    } >"$log.cfg"
    haproxy -db -f "$log.cfg" >"$log" 2>&1 &
    haproxy_pid=$!
    local deadline=$((SECONDS + 10))
    while kill -0 "$haproxy_pid" 2>/dev/null && (( SECONDS < deadline )); do
      (exec 3<>"/dev/tcp/127.0.0.1/$haproxy_port") 2>/dev/null && return 0
      sleep 0.05
    done
    kill "$haproxy_pid" 2>/dev/null && wait "$haproxy_pid" 2>/dev/null
  done
  echo "haproxy did not start:" >&2
  cat "$log" >&2
  exit 1
}

# Stops each process given by id, the last first (so that the relay nodes
# still reach the Redis started before them, to remove their registrations),
# and waits for it, whatever its exit status (haproxy's on SIGTERM is not 0).
stop_processes() {
  local i
  for ((i = $#; i > 0; --i)); do
    if kill "${!i}" 2>/dev/null; then
      wait "${!i}" 2>/dev/null || true
    fi
  done
}
