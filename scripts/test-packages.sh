#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian packages, checks them with lintian, installs them with
# apt-get and tries the installed programs from /usr/bin: --version, the
# manual pages, the relay's /healthz and /view, the daemon's pairing link, the systemd
# units; then purges them and checks that none of their files is left.
# Installs packages (through sudo when not root); leaves the .debs in
# build-deb/.
set -euo pipefail
cd "$(dirname "$0")/.."

out=$PWD/build-deb
packages=(kelomar-dovevev kelomar-relay kelomar-connect)
programs=(kelomar-dovevev kelomar-dovevevd kelomar-relay kelomar-connect)
work=$(mktemp -d)
relay=""
cleanup() {
  [[ -n "$relay" ]] && kill "$relay" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "test-packages: $*" >&2
  exit 1
}

rm -rf "$out"
started=$SECONDS
scripts/package.sh "$out" >"$work/package.log" 2>&1 || {
  tail -50 "$work/package.log"
  fail "the package build failed"
}
echo "packages built in $((SECONDS - started)) s"

# No error, no warning; overrides in debian/*.lintian-overrides say why.
lintian --fail-on error,warning "$out"/*.changes

export DEBIAN_FRONTEND=noninteractive
sudo=""
[[ $(id -u) -ne 0 ]] && sudo="sudo"
$sudo apt-get purge -y -q "${packages[@]}" >/dev/null 2>&1 || true
$sudo apt-get install -y -q --no-install-recommends "$out"/*.deb >"$work/install.log" 2>&1 || {
  cat "$work/install.log"
  fail "apt-get install failed"
}
for package in "${packages[@]}"; do
  dpkg -L "$package" >>"$work/installed"
done

version=$(dpkg-parsechangelog -S Version)
for program in "${programs[@]}"; do
  [[ $(command -v "$program") == /usr/bin/$program ]] || fail "$program is not in /usr/bin"
  # The first line; the relay adds its viewer page's hash on a second.
  answer=$("/usr/bin/$program" --version | head -n 1)
  [[ "$answer" == "$program $version" ]] || fail "$program --version says: $answer"
  man -w "$program" >/dev/null || fail "no manual page for $program"
done

# The relay on a port of its own, asked over plain HTTP.
: >"$work/relay.log"
/usr/bin/kelomar-relay --listen 127.0.0.1:0 >"$work/relay.log" 2>&1 &
relay=$!
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/relay.log")
  [[ -n "$port" ]] && break
  sleep 0.1
done
[[ -n "$port" ]] || fail "the relay did not start: $(cat "$work/relay.log")"
exec 3<>"/dev/tcp/127.0.0.1/$port"
printf 'GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' >&3
reply=$(cat <&3)
exec 3<&-
[[ "$reply" == "HTTP/1.1 200"* && "$reply" == *$'\r\n\r\nok' ]] || fail "/healthz answered: $reply"
# The viewer page the package built in, as the tree holds it.
exec 3<>"/dev/tcp/127.0.0.1/$port"
printf 'GET /view HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' >&3
reply=$(cat <&3)
exec 3<&-
[[ "$reply" == "HTTP/1.1 200"* && "$reply" == *$'\r\n\r\n'"$(cat relay/web/dist/index.html)" ]] ||
  fail "/view answered: ${reply:0:300}"
kill -TERM "$relay"
wait "$relay" || fail "the relay did not stop cleanly on SIGTERM"
relay=""

# The daemon in a home of its own: no session bus (so the identity goes to the
# file store), no system bus (so nothing is advertised), no display.
mkdir -p "$work/home" "$work/runtime"
chmod 0700 "$work/runtime"
link=$(env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY \
  HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
  XDG_RUNTIME_DIR="$work/runtime" DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-bus" \
  /usr/bin/kelomar-dovevevd --pairing)
grep -q '^kelomar://pair?' <<<"$link" || fail "the daemon printed no pairing link: $link"

systemd-analyze verify /lib/systemd/system/kelomar-relay.socket \
  /lib/systemd/system/kelomar-relay.service
XDG_RUNTIME_DIR="$work/runtime" systemd-analyze --user verify \
  /usr/lib/systemd/user/kelomar-dovevevd.service

$sudo apt-get purge -y -q "${packages[@]}" >/dev/null
# Every file the packages installed is gone, and every folder of their own.
left=()
while IFS= read -r path; do
  # Shared folders stay (some, like /lib, are links to folders).
  if [[ -d "$path" && "$path" != *kelomar* ]]; then
    continue
  fi
  if [[ -e "$path" || -L "$path" ]]; then
    left+=("$path")
  fi
done < <(sort -u "$work/installed")
while IFS= read -r path; do
  left+=("$path")
done < <(find /etc /var/lib/systemd /lib/systemd /usr/lib/systemd -name '*kelomar*' 2>/dev/null)
[[ ${#left[@]} -eq 0 ]] || fail "left after purge: ${left[*]}"
echo "packages install, work and purge cleanly"
