#!/bin/sh
# Runs a command inside its own D-Bus session with nothing else in it, in a throwaway home.
# With --bare first, the session starts no service on demand either (no Secret Service appears).
# With --refusals first, it is bare too, and its policy also takes the rules of the file that
# BUS_REFUSALS names (none at first) each time the command asks the bus to reload its
# configuration (org.freedesktop.DBus.ReloadConfig): a test refuses a call that way.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
bus_config=
case "${1:-}" in
  --bare)
    shift
    bus_config=--config-file=$here/bare_session_bus.conf
    ;;
  --refusals)
    shift
    sed "s|</busconfig>|  <include ignore_missing=\"yes\">$tmp/refusals.conf</include>\n</busconfig>|" \
      "$here/bare_session_bus.conf" >"$tmp/bus.conf"
    bus_config=--config-file=$tmp/bus.conf
    export BUS_REFUSALS="$tmp/refusals.conf"
    ;;
esac
mkdir -m 700 "$tmp/run"
export HOME="$tmp" XDG_RUNTIME_DIR="$tmp/run" XDG_DATA_HOME="$tmp/data" \
    XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
dbus-run-session $bus_config -- "$@"
