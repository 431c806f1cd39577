#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Compares the agent's LAN tunnel and its tunnel through the relay with direct
# TCP and with `ssh -N -L` on loopback, all carrying the same stand-in VNC
# server's bytes, and prints one table: bulk throughput, the CPU time each end
# spends per GiB, round-trip latency, connect to first VNC byte, and the
# memory (resident, proportional and private) of the agent and the relay.
#
# Two ends are measured on each path. The far end: the agent (through the
# relay: the agent, and the relay on a line of its own), or sshd. The near
# end: tunnel_client itself where it is the agent's client ("agent",
# "relay"), kelomar-connect forwarding a local port as `ssh -L` does
# ("connect", tunnel_client then a plain viewer), or ssh. CPU time is user
# plus system, from /proc/PID/stat around each bulk run (tunnel_client counts
# its own with getrusage); sshd's is summed over all of its processes.
#
# Everything runs on 127.0.0.1 with throw-away state in a temporary folder:
# each agent gets its own identity and preferences, sshd its own host key,
# configuration and authorized_keys. All of it is removed on exit.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=$root/build-bench
bytes=$((1 << 30))
repeat=3
rtt_count=10000
connect_count=200
seal_seconds=3
rss_seconds=3
streams=4
build=1

usage() {
    cat <<EOF
Usage: bench/tunnel.sh [OPTION]...
  --quick            small sizes: finishes in well under a minute
  --bytes N          bulk transfer size per run, e.g. 1G, 256M (default 1G)
  --repeat N         bulk runs per path, the median is shown (default $repeat)
  --rtt-count N      round trips per path (default $rtt_count)
  --connect-count N  connections per path (default $connect_count)
  --build-dir DIR    CMake build folder, configured if new (default build-bench)
  --no-build         use the programs already in the build folder
Installs openssh-server, openssh-client and dbus with apt-get when missing.
EOF
}

while (($#)); do
    case $1 in
        --quick)
            bytes=$((64 << 20)) repeat=1 rtt_count=1000 connect_count=50
            seal_seconds=1 rss_seconds=1
            shift ;;
        --bytes) bytes=$(numfmt --from=iec "$2"); shift 2 ;;
        --repeat) repeat=$2; shift 2 ;;
        --rtt-count) rtt_count=$2; shift 2 ;;
        --connect-count) connect_count=$2; shift 2 ;;
        --build-dir) build_dir=$(realpath -m "$2"); shift 2 ;;
        --no-build) build=0; shift ;;
        -h|--help) usage; exit 0 ;;
        *) usage >&2; exit 2 ;;
    esac
done

say() { printf '%s\n' "$*" >&2; }

# --- What the benchmark needs -------------------------------------------------

sshd_bin=/usr/sbin/sshd
if [[ ! -x $sshd_bin ]] || ! command -v ssh >/dev/null || ! command -v ssh-keygen >/dev/null ||
    ! command -v dbus-daemon >/dev/null; then
    say "Installing openssh-server, openssh-client and dbus…"
    sudo=()
    ((EUID == 0)) || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -qq --no-install-recommends openssh-server openssh-client dbus \
        >/dev/null
fi

if ((build)); then
    if [[ ! -f $build_dir/CMakeCache.txt ]]; then
        cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    fi
    say "Building kelomar-dovevevd, kelomar-relay, kelomar-connect and tunnel_client in $build_dir…"
    cmake --build "$build_dir" -j2 \
        --target kelomar-dovevevd kelomar-relay kelomar-connect tunnel_client >/dev/null
fi
daemon=$build_dir/daemon/kelomar-dovevevd
relay=$build_dir/relay/kelomar-relay
connect=$build_dir/client/kelomar-connect
client=$build_dir/bench/tunnel_client

# --- Temporary state and cleanup ---------------------------------------------

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kelomar-tunnel.XXXXXX")
pids=()
made_privsep_dir=0
cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    if ((made_privsep_dir)); then
        rmdir /run/sshd 2>/dev/null || true
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Runs "$@" in the background and remembers it for cleanup; the pid is in $!.
start() {
    "$@" &
    pids+=($!)
}

listening() { (: <"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# Waits until 127.0.0.1:PORT accepts, failing if process PID has exited.
wait_for_port() {
    local port=$1 pid=$2 what=$3 tries=0
    until listening "$port"; do
        if ! kill -0 "$pid" 2>/dev/null || ((++tries > 200)); then
            say "$what did not start listening on port $port"
            exit 1
        fi
        sleep 0.05
    done
}

free_port() {
    local port
    while :; do
        port=$((20000 + RANDOM % 40000))
        listening "$port" || { echo "$port"; return; }
    done
}

# The value of KEY in a line of key=value pairs.
field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$2"; }

# KEY's figure in KiB in /proc/PID/smaps_rollup (Rss, Pss; Private is
# Private_Clean plus Private_Dirty).
memory_kib() {
    awk -v key="$2" '$1 == key ":" || (key == "Private" && $1 ~ /^Private_(Clean|Dirty):$/) \
        {sum += $2} END {print sum + 0}' "/proc/$1/smaps_rollup"
}

# PID and every process below it.
family() {
    local child
    echo "$1"
    for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
        family "$child"
    done
}

# User plus system CPU seconds of the processes given, summed (fields 14 and
# 15 of /proc/PID/stat, after the command name, which may hold spaces).
cpu_seconds() {
    local pid ticks=0
    for pid in "$@"; do
        [[ -r /proc/$pid/stat ]] || continue
        ticks=$((ticks + $(sed 's/.*) //' "/proc/$pid/stat" | awk '{print $12 + $13}')))
    done
    calc %.3f "$ticks / $(getconf CLK_TCK)"
}

calc() { awk "BEGIN {printf \"$1\", $2}"; }

# --- The stand-in VNC server --------------------------------------------------

start "$client" serve --port 0 >"$tmp/vnc.out"
vnc_pid=$!
until vnc_port=$(field port "$(cat "$tmp/vnc.out")") && [[ -n $vnc_port ]]; do
    kill -0 "$vnc_pid" || { say "the stand-in VNC server did not start"; exit 1; }
    sleep 0.05
done

# --- The relay ----------------------------------------------------------------

# Every connection of the benchmark comes from 127.0.0.1, far more than a
# public relay lets one address open in a minute.
start "$relay" --listen 127.0.0.1:0 --clients-per-minute 1000000 >"$tmp/relay.out"
relay_pid=$!
until relay_port=$(sed -n 's/.* listening on 127\.0\.0\.1:\([0-9]*\) .*/\1/p' "$tmp/relay.out") &&
    [[ -n $relay_port ]]; do
    kill -0 "$relay_pid" 2>/dev/null || { say "the relay did not start"; exit 1; }
    sleep 0.05
done

# --- The agents -------------------------------------------------------------------

# A private bus stands in for the system one, with no avahi-daemon on it: the
# agents wait for DNS-SD as on a desktop where avahi is stopped, and nothing
# of these throw-away identities is advertised. Without any bus they would
# reopen their listeners on a new port every few seconds.
start dbus-daemon --session --nofork --address="unix:path=$tmp/bus" --print-address \
    >"$tmp/bus.out" 2>/dev/null
bus_pid=$!
until [[ -s $tmp/bus.out ]]; do
    kill -0 "$bus_pid" 2>/dev/null || { say "dbus-daemon did not start"; exit 1; }
    sleep 0.05
done

# Starts an agent in $tmp/NAME with its own identity (file store: no session
# bus), the preferences JSON given and its pairing in $tmp/NAME/pairing.txt;
# sets agent_pid and agent_port once it listens on its LAN port.
start_agent() {
    local name=$1 preferences=$2 tries=0
    local agent_env=(env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY
        DBUS_SYSTEM_BUS_ADDRESS="unix:path=$tmp/bus"
        XDG_DATA_HOME="$tmp/$name/data" XDG_CONFIG_HOME="$tmp/$name/config")
    mkdir -p "$tmp/$name/config/kelomar-dovevev"
    printf '%s\n' "$preferences" >"$tmp/$name/config/kelomar-dovevev/preferences.json"
    (umask 077 && "${agent_env[@]}" "$daemon" --pairing >"$tmp/$name/pairing.txt")
    start "${agent_env[@]}" stdbuf -oL "$daemon" >"$tmp/$name/daemon.out" 2>&1
    # env and stdbuf exec the daemon, so $! is its own pid.
    agent_pid=$!
    # It prints "… <port> (TCP, …)" once it listens.
    until agent_port=$(sed -n 's/.* \([0-9]\{1,5\}\) (TCP.*/\1/p' "$tmp/$name/daemon.out") &&
        [[ -n $agent_port ]]; do
        if ! kill -0 "$agent_pid" 2>/dev/null || ((++tries > 200)); then
            say "the $name agent did not start:"; cat "$tmp/$name/daemon.out" >&2
            exit 1
        fi
        sleep 0.05
    done
    wait_for_port "$agent_port" "$agent_pid" "the $name agent"
}

# The LAN figures come from an agent with remote access off, as before the
# relay existed: a relay connection loads the TLS trust store, which would
# weigh on its memory. Both agents let in every client with the link, as
# before the list of paired devices: tunnel_client and kelomar-connect are two
# devices, and what is measured is the tunnel, not who may use it.
start_agent lan "{\"vncPort\": $vnc_port, \"remoteAccessEnabled\": false,
    \"onlyPairedDevices\": false}"
daemon_pid=$agent_pid lan_port=$agent_port
rss_fresh=$(memory_kib "$daemon_pid" Rss)
pss_fresh=$(memory_kib "$daemon_pid" Pss)
private_fresh=$(memory_kib "$daemon_pid" Private)

start_agent remote "{\"vncPort\": $vnc_port, \"remoteAccessEnabled\": true,
    \"relayURL\": \"ws://127.0.0.1:$relay_port\", \"onlyPairedDevices\": false}"
remote_pid=$agent_pid tries=0
until grep -q '^Acceso desde cualquier lugar: Conectado$' "$tmp/remote/daemon.out"; do
    if ! kill -0 "$remote_pid" 2>/dev/null || ((++tries > 200)); then
        say "the agent did not reach the relay:"; cat "$tmp/remote/daemon.out" >&2
        exit 1
    fi
    sleep 0.05
done
relay_rss_fresh=$(memory_kib "$relay_pid" Rss)
relay_private_fresh=$(memory_kib "$relay_pid" Private)
load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)

# --- sshd and two forwards --------------------------------------------------------

user=$(id -un)
mkdir -m 700 "$tmp/ssh"
ssh-keygen -q -t ed25519 -N '' -f "$tmp/ssh/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$tmp/ssh/client_key"
cp "$tmp/ssh/client_key.pub" "$tmp/ssh/authorized_keys"
ssh_port=$(free_port)
echo "[127.0.0.1]:$ssh_port $(cat "$tmp/ssh/host_key.pub")" >"$tmp/ssh/known_hosts"
cat >"$tmp/ssh/sshd_config" <<EOF
ListenAddress 127.0.0.1
Port $ssh_port
HostKey $tmp/ssh/host_key
PidFile $tmp/ssh/sshd.pid
AuthorizedKeysFile $tmp/ssh/authorized_keys
AllowUsers $user
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
AllowTcpForwarding local
Compression no
Ciphers chacha20-poly1305@openssh.com,aes128-gcm@openssh.com
LogLevel ERROR
EOF
# Running as root, sshd wants its privilege-separation folder.
if ((EUID == 0)) && [[ ! -d /run/sshd ]]; then
    mkdir -m 755 /run/sshd
    made_privsep_dir=1
fi
start "$sshd_bin" -D -e -f "$tmp/ssh/sshd_config" 2>"$tmp/ssh/sshd.log"
sshd_pid=$!
wait_for_port "$ssh_port" "$sshd_pid" sshd

declare -A forward_port ssh_pid
for cipher in chacha20-poly1305@openssh.com aes128-gcm@openssh.com; do
    port=$(free_port)
    start ssh -F /dev/null -N -p "$ssh_port" -i "$tmp/ssh/client_key" -o IdentitiesOnly=yes \
        -o UserKnownHostsFile="$tmp/ssh/known_hosts" -o StrictHostKeyChecking=yes \
        -o BatchMode=yes -o ExitOnForwardFailure=yes -o Compression=no -o Ciphers="$cipher" \
        -L "127.0.0.1:$port:127.0.0.1:$vnc_port" "$user@127.0.0.1" 2>>"$tmp/ssh/client.log"
    wait_for_port "$port" $! "ssh -L ($cipher)"
    forward_port[$cipher]=$port
    ssh_pid[$cipher]=$!
done

# kelomar-connect forwards a local port to the LAN agent, with a client key
# and memory of its own under $tmp/connect.
# It reads a file that holds the link alone.
connect_port=$(free_port)
mkdir -m 700 "$tmp/connect"
grep -m1 '^kelomar://' "$tmp/lan/pairing.txt" >"$tmp/connect/link.txt"
start env XDG_DATA_HOME="$tmp/connect/data" XDG_CONFIG_HOME="$tmp/connect/config" \
    "$connect" --via lan --address "127.0.0.1:$lan_port" --listen "127.0.0.1:$connect_port" \
    --link-file "$tmp/connect/link.txt" >"$tmp/connect/out" 2>&1
connect_pid=$!
if ! (wait_for_port "$connect_port" "$connect_pid" kelomar-connect); then
    cat "$tmp/connect/out" >&2
    exit 1
fi

# --- Measurements -----------------------------------------------------------------

paths=(tcp agent connect relay ssh-chacha ssh-aes-gcm)
declare -A port_of=(
    [tcp]=$vnc_port [agent]=$lan_port [connect]=$connect_port [relay]=$relay_port
    [ssh-chacha]=${forward_port[chacha20-poly1305@openssh.com]}
    [ssh-aes-gcm]=${forward_port[aes128-gcm@openssh.com]})

# Sets `via` to the client options for PATH; the agent's paths need a pairing.
via() {
    via=(--port "${port_of[$1]}")
    case $1 in
        agent) via+=(--pairing "$tmp/lan/pairing.txt") ;;
        relay) via+=(--via relay --pairing "$tmp/remote/pairing.txt") ;;
    esac
}

median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# Sets `far` and `near` to the processes whose CPU time PATH's ends spend
# (near is empty where tunnel_client is the near end and counts itself).
ends() {
    far=() near=()
    case $1 in
        agent) far=("$daemon_pid") ;;
        connect) far=("$daemon_pid") near=("$connect_pid") ;;
        relay) far=("$remote_pid") ;;
        ssh-chacha) far=($(family "$sshd_pid")) near=("${ssh_pid[chacha20-poly1305@openssh.com]}") ;;
        ssh-aes-gcm) far=($(family "$sshd_pid")) near=("${ssh_pid[aes128-gcm@openssh.com]}") ;;
    esac
}

# First, while the agent has served no one: what a session costs shows
# undiluted by memory earlier sessions left behind.
say "Resident size with $streams streaming sessions…"
via agent
rss_line=$("$client" rss "${via[@]}" --sessions "$streams" --seconds "$rss_seconds" --pid "$daemon_pid")
say "Resident size of the relay with $streams streaming sessions…"
via relay
relay_rss_line=$("$client" rss "${via[@]}" --sessions "$streams" --seconds "$rss_seconds" \
    --pid "$relay_pid")

say "Sealing rate of one core…"
seal_mbps=$(field mbps "$("$client" seal-rate --seconds "$seal_seconds")")

declare -A bulk_runs far_runs near_runs relay_runs mbps far_gib near_gib relay_gib p50 p99 \
    connect50 connect99
gib=$(calc %.6f "$bytes / 1073741824")
# Rounds go through every path in turn, so that a passing load on this
# shared machine falls on all of them alike.
for ((round = 1; round <= repeat; ++round)); do
    for path in "${paths[@]}"; do
        say "Bulk $(numfmt --to=iec "$bytes")B, $path, run $round of $repeat…"
        via "$path"
        ends "$path"
        far_before=$(cpu_seconds "${far[@]}") near_before=$(cpu_seconds "${near[@]}")
        relay_before=$(cpu_seconds "$relay_pid")
        line=$("$client" bulk "${via[@]}" --bytes "$bytes")
        bulk_runs[$path]+="$(field mbps "$line") "
        far_runs[$path]+="$(calc %.3f "($(cpu_seconds "${far[@]}") - $far_before) / $gib") "
        if ((${#near[@]})); then
            near_used=$(calc %.3f "$(cpu_seconds "${near[@]}") - $near_before")
        else
            near_used=$(field cpu_s "$line")
        fi
        near_runs[$path]+="$(calc %.3f "$near_used / $gib") "
        relay_runs[$path]+="$(calc %.3f "($(cpu_seconds "$relay_pid") - $relay_before) / $gib") "
    done
done
for path in "${paths[@]}"; do
    mbps[$path]=$(tr ' ' '\n' <<<"${bulk_runs[$path]}" | grep . | median)
    far_gib[$path]=$(tr ' ' '\n' <<<"${far_runs[$path]}" | grep . | median)
    near_gib[$path]=$(tr ' ' '\n' <<<"${near_runs[$path]}" | grep . | median)
    relay_gib[$path]=$(tr ' ' '\n' <<<"${relay_runs[$path]}" | grep . | median)
    via "$path"
    say "Round trips, $path…"
    line=$("$client" rtt "${via[@]}" --count "$rtt_count")
    p50[$path]=$(field p50_us "$line") p99[$path]=$(field p99_us "$line")
    say "Connections, $path…"
    line=$("$client" connect "${via[@]}" --count "$connect_count")
    connect50[$path]=$(field p50_us "$line") connect99[$path]=$(field p99_us "$line")
    failed=$(field failed "$line")
    ((failed == 0)) || say "  $failed of the connections failed"
done

rss_end=$(memory_kib "$daemon_pid" Rss)
private_end=$(memory_kib "$daemon_pid" Private)
relay_rss_end=$(memory_kib "$relay_pid" Rss)
relay_private_end=$(memory_kib "$relay_pid" Private)

# --- The table --------------------------------------------------------------------

verdict() { awk "BEGIN {print ($1) ? \"met\" : \"NOT met\"}"; }

added() { calc %.1f "${p50[$1]} - ${p50[tcp]}"; }
rss_streaming=$(field streaming_kib "$rss_line")
rss_before=$(field before_kib "$rss_line")
per_session=$(calc %.0f "($rss_streaming - $rss_before) / $streams")
private_streaming=$(field streaming_private_kib "$rss_line")
private_per_session=$(calc %.0f \
    "($private_streaming - $(field before_private_kib "$rss_line")) / $streams")
pss_streaming=$(field streaming_pss_kib "$rss_line")
pss_per_session=$(calc %.0f "($pss_streaming - $(field before_pss_kib "$rss_line")) / $streams")
relay_streaming=$(field streaming_kib "$relay_rss_line")
relay_per_session=$(calc %.0f "($relay_streaming - $(field before_kib "$relay_rss_line")) / $streams")
relay_private_streaming=$(field streaming_private_kib "$relay_rss_line")
relay_private_per_session=$(calc %.0f \
    "($relay_private_streaming - $(field before_private_kib "$relay_rss_line")) / $streams")
agent_over_chacha=$(calc %.2f "${mbps[agent]} / ${mbps[ssh-chacha]}")
relay_over_chacha=$(calc %.2f "${mbps[relay]} / ${mbps[ssh-chacha]}")
agent_over_gcm=$(calc %.2f "${mbps[agent]} / ${mbps[ssh-aes-gcm]}")
agent_over_seal=$(calc %.0f "100 * ${mbps[agent]} / $seal_mbps")
added_ratio_chacha=$(calc %.2f "($(added agent)) / ($(added ssh-chacha))")
added_ratio_gcm=$(calc %.2f "($(added agent)) / ($(added ssh-aes-gcm))")
both() { calc %.3f "${far_gib[$1]} + ${near_gib[$1]}"; }
cpu_ratio_chacha=$(calc %.2f "$(both connect) / $(both ssh-chacha)")
cpu_ratio_gcm=$(calc %.2f "$(both connect) / $(both ssh-aes-gcm)")

echo
echo "Tunnel benchmark on 127.0.0.1 — $(nproc) cores, $(numfmt --to=iec "$bytes")B bulk" \
    "× $repeat (median), $rtt_count round trips, $connect_count connections"
echo "Load average before the runs: $load_at_start (others' work on this machine counts too)"
echo
printf '%-13s %10s %9s %9s %10s %10s %12s %13s %13s\n' path "bulk MB/s" "far s/GiB" \
    "near s/GiB" "rtt p50" "rtt p99" "p50 added" "connect p50" "connect p99"
for path in "${paths[@]}"; do
    far_figure=${far_gib[$path]}
    [[ $path == tcp ]] && far_figure=-
    printf '%-13s %10.0f %9s %10s %8.1fµs %8.1fµs %10sµs %11.0fµs %11.0fµs\n' "$path" \
        "${mbps[$path]}" "$far_figure" "${near_gib[$path]}" "${p50[$path]}" "${p99[$path]}" \
        "$(added "$path")" "${connect50[$path]}" "${connect99[$path]}"
done
echo "far: the agent or sshd; near: tunnel_client as the agent's client (agent, relay)," \
    "kelomar-connect (connect), ssh; tcp's near is a plain reader"
printf '%-44s %12s\n' "relay CPU per GiB, relay path" "${relay_gib[relay]} s"
echo
printf '%-44s %12s %s\n' "ChaCha20-Poly1305 seal, one core (OpenSSL)" "$(calc %.0f "$seal_mbps") MB/s" ""
printf '%-44s %12s %s\n' "agent / ssh-chacha throughput" "$agent_over_chacha" \
    "(goal ≥ 1.5: $(verdict "$agent_over_chacha >= 1.5"))"
printf '%-44s %12s %s\n' "agent / ssh-aes-gcm throughput" "$agent_over_gcm" \
    "(goal ≥ 1.2: $(verdict "$agent_over_gcm >= 1.2"))"
printf '%-44s %12s %s\n' "relay / ssh-chacha throughput" "$relay_over_chacha" \
    "(goal ≥ 1.0: $(verdict "$relay_over_chacha >= 1.0"))"
printf '%-44s %12s %s\n' "agent / one-core seal rate" "$agent_over_seal %" \
    "(goal ≥ 65 %: $(verdict "$agent_over_seal >= 65"))"
printf '%-44s %12s %s\n' "rtt p50 added: agent / ssh-chacha" "$added_ratio_chacha" \
    "(goal ≤ 0.4: $(verdict "$added_ratio_chacha <= 0.4"))"
printf '%-44s %12s %s\n' "rtt p50 added: agent / ssh-aes-gcm" "$added_ratio_gcm" \
    "(goal ≤ 0.4: $(verdict "$added_ratio_gcm <= 0.4"))"
printf '%-44s %12s %s\n' "CPU/GiB both ends: connect / ssh-chacha" "$cpu_ratio_chacha" \
    "(goal ≤ 0.5: $(verdict "$cpu_ratio_chacha <= 0.5"))"
printf '%-44s %12s %s\n' "CPU/GiB both ends: connect / ssh-aes-gcm" "$cpu_ratio_gcm" \
    "(goal ≤ 0.5: $(verdict "$cpu_ratio_gcm <= 0.5"))"
printf '%-44s %12s %s\n' "agent connect → first VNC byte, median" \
    "$(calc %.0f "${connect50[agent]}") µs" \
    "(goal ≤ 1 ms: $(verdict "${connect50[agent]} <= 1000"))"
printf '%-44s %12s\n' "agent RSS idle, fresh" "$rss_fresh KiB"
printf '%-44s %12s\n' "agent PSS idle, fresh" "$pss_fresh KiB"
printf '%-44s %12s %s\n' "agent private idle, fresh" "$private_fresh KiB" \
    "(goal ≤ 3 MiB: $(verdict "$private_fresh <= 3072"))"
printf '%-44s %12s\n' "agent RSS, $streams streaming sessions" "$rss_streaming KiB"
printf '%-44s %12s\n' "agent PSS, $streams streaming sessions" "$pss_streaming KiB"
printf '%-44s %12s\n' "agent private, $streams streaming sessions" "$private_streaming KiB"
printf '%-44s %12s\n' "agent RSS per streaming session" "$per_session KiB"
printf '%-44s %12s\n' "agent PSS per streaming session" "$pss_per_session KiB"
printf '%-44s %12s %s\n' "agent private per streaming session" "$private_per_session KiB" \
    "(goal ≤ 300 KiB: $(verdict "$private_per_session <= 300"))"
printf '%-44s %12s\n' "agent RSS / private idle, sessions closed" \
    "$(field after_kib "$rss_line") / $(field after_private_kib "$rss_line") KiB"
printf '%-44s %12s\n' "agent RSS / private idle, after every run" "$rss_end / $private_end KiB"
printf '%-44s %12s\n' "relay RSS / private idle, one host online" \
    "$relay_rss_fresh / $relay_private_fresh KiB"
printf '%-44s %12s\n' "relay RSS / private, $streams streaming sessions" \
    "$relay_streaming / $relay_private_streaming KiB"
printf '%-44s %12s\n' "relay RSS / private per streaming session" \
    "$relay_per_session / $relay_private_per_session KiB"
printf '%-44s %12s\n' "relay RSS / private idle, sessions closed" \
    "$(field after_kib "$relay_rss_line") / $(field after_private_kib "$relay_rss_line") KiB"
printf '%-44s %12s\n' "relay RSS / private idle, after every run" \
    "$relay_rss_end / $relay_private_end KiB"
