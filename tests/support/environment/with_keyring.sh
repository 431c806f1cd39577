#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# with_keyring.sh COMMAND [ARGS...]
#
# Runs COMMAND on a private session bus with a fresh gnome-keyring holding an
# unlocked default collection, under a throwaway HOME and XDG folders, so that
# Secret Service tests neither read nor damage the user's keyring. Everything
# it starts is stopped and its folder removed before it returns COMMAND's
# exit status.
#
# COMMAND finds KELOMAR_TEST_KEYRING=ready in its environment when the keyring
# is up, else the reason it is not (the tests then skip rather than fail).
set -u

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kelomar-keyring.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
trap 'exit 143' HUP INT TERM
export HOME="$scratch/home"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$scratch/runtime"
mkdir -m 0700 "$HOME" "$XDG_RUNTIME_DIR" || exit 1

for tool in dbus-run-session gnome-keyring-daemon gdbus; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        KELOMAR_TEST_KEYRING="$tool is not installed" "$@"
        exit $?
    fi
done

# The daemon stays in the foreground so that it is our child and can be
# stopped and waited for; its chatter goes to a log, shown only when it does
# not start. It creates and unlocks the login collection with the password it
# reads from stdin, here an empty line (end of input alone leaves the
# collection locked and the daemon asking a graphical prompter).
dbus-run-session -- sh -c '
    : >"$XDG_RUNTIME_DIR/bus-started"
    log="$XDG_RUNTIME_DIR/keyring.log"
    printf "\n" | gnome-keyring-daemon --foreground --unlock --components=secrets >"$log" 2>&1 &
    keyring=$!
    if gdbus wait --session --timeout 10 org.freedesktop.secrets; then
        KELOMAR_TEST_KEYRING=ready "$@"
    else
        cat "$log" >&2
        KELOMAR_TEST_KEYRING="gnome-keyring-daemon did not start" "$@"
    fi
    status=$?
    kill "$keyring" 2>/dev/null
    wait "$keyring"
    exit "$status"
' with_keyring "$@"
status=$?
if [ ! -e "$XDG_RUNTIME_DIR/bus-started" ]; then
    KELOMAR_TEST_KEYRING="dbus-run-session cannot start a session bus" "$@"
    status=$?
fi
exit "$status"
