# Shell pieces the relay benchmarks share (relay_idle.sh, relay_sessions.sh):
# sourced from the repository's root, not run.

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
