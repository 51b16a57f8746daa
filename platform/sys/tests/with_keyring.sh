#!/bin/sh
# Runs a command with a GNOME Keyring unlocked on the current (private) session bus, in throw-away home
# and XDG folders, so the machine's own keyring plays no part. Used by ctest inside dbus-run-session.
set -eu
tmp=$(mktemp -d)
trap 'kill "${GNOME_KEYRING_PID:-}" 2>/dev/null || true; rm -rf "$tmp"' EXIT
export HOME="$tmp" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# --unlock reads the login keyring's password from standard input and creates the keyring when missing.
eval "$(printf 'qv-test' | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_PID QV_REQUIRE_SECRET_SERVICE=1
"$@"
