#!/bin/sh
# Runs a command inside its own D-Bus session with nothing else in it, in a throwaway home.
# With --bare first, the session starts no service on demand either (no Secret Service appears).
set -eu
bus_config=
if [ "${1:-}" = --bare ]; then
  shift
  bus_config=--config-file=$(cd "$(dirname "$0")" && pwd)/bare_session_bus.conf
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -m 700 "$tmp/run"
export HOME="$tmp" XDG_RUNTIME_DIR="$tmp/run" XDG_DATA_HOME="$tmp/data" \
    XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
dbus-run-session $bus_config -- "$@"
