#!/usr/bin/env bash
# Figures of the whole program against the local market server (not run by CI): start-up to
# first paint, resident memory of the program and its web processes after start and after
# 10,000 and 100,000 alerts, and server-send-to-row latency at 100 alerts/s.
#   run_e2e_bench.sh build/tools/ossivane-gui/native/ossivane_gui_e2e \
#                    build/tools/ossivane-gui/native/ossivane-market-server [alerts per 10 ms]
set -euo pipefail
program=$1
server=$2
burst=${3:-20}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch" 2>/dev/null || true' EXIT
export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/config XDG_DATA_HOME=$scratch/data \
       XDG_CACHE_HOME=$scratch/cache XDG_RUNTIME_DIR=$scratch/runtime
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$scratch/server"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- sh -c '
  printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$@"' sh "$program" bench "$server" "$scratch/server" "$burst" | grep -E '^(bench|FAIL)'
