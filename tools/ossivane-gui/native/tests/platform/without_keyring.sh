#!/bin/sh
# Runs a command with no session bus to reach: every credential-store call fails at once.
set -eu
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp" XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/no-bus"
unset DISPLAY WAYLAND_DISPLAY
"$@"
