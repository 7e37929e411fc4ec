#!/usr/bin/env bash
# Builds the program and the local market server (nothing else), starts the server on 127.0.0.1
# and the program pointed at it, with throwaway config, data and cache folders and keyring: your
# own settings, alert cache, web view data and API key stay untouched. Closing the window (or
# Ctrl+C) stops both. Like run.sh, it refuses root.
# With OSSIVANE_NATIVE_DIR set, the programs built there are used as they are (no build); the
# script's test also names the program to start in OSSIVANE_TRY_PROGRAM.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/refuse-root.sh"
native=${OSSIVANE_NATIVE_DIR:-}
if [ -z "$native" ]; then
  "$root/scripts/build.sh" --try-local
  native=$root/build/tools/ossivane-gui/native
fi
program=${OSSIVANE_TRY_PROGRAM:-$native/ossivane-gui}
scratch=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

mkfifo "$scratch/ready"
"$native/ossivane-market-server" --port "${OSSIVANE_LOCAL_PORT:-0}" --interval-ms 1500 \
  --parent-pid $$ >"$scratch/ready" &
server_pid=$!
read -r line <"$scratch/ready"
origin=${line#listening on }
echo "local market server: $origin"

mkdir -p -m 700 "$scratch/config/ossivane-gui" "$scratch/data" "$scratch/cache" "$scratch/runtime"
# The required keys and what differs from the built-in settings; the program fills in the rest.
cat >"$scratch/config/ossivane-gui/settings.json" <<JSON
{
  "min_tier": "C",
  "max_alerts": 1000,
  "audio_alerts": true,
  "api_url": "$origin",
  "filter_news_by_symbol": false,
  "filter_patterns_by_symbol": false
}
JSON

# A private session bus with a throwaway keyring, so no stored key of yours reaches this server.
XDG_CONFIG_HOME=$scratch/config XDG_DATA_HOME=$scratch/data XDG_CACHE_HOME=$scratch/cache \
  XDG_RUNTIME_DIR=$scratch/runtime dbus-run-session -- sh -c '
    printf local | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    exec "$@"' sh "$program"
