#!/usr/bin/env bash
# The window goes the moment the program is told to stop, while the exit still waits unseen for
# the cache writer's delayed write: a stop signal right after a cache write, with alerts
# arriving, finds the writer at the start of its 5-second delay.
#   window_goes_at_once_test.sh PROGRAM MARKET_SERVER
set -uo pipefail
program=$1
server=$2
d=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  rm -rf "$d"
}
trap cleanup EXIT
mkfifo "$d/ready"
"$server" --port 0 --interval-ms 200 --alerts-only --parent-pid $$ >"$d/ready" &
server_pid=$!
if ! read -r -t 60 line <"$d/ready"; then
  echo "FAIL the market server said nothing within 60 s"
  exit 1
fi
origin=${line#listening on }
mkdir -p "$d/home" "$d/config/ossivane-gui" "$d/data" "$d/cache"
mkdir -m 700 "$d/runtime"
cat >"$d/config/ossivane-gui/settings.json" <<JSON
{"min_tier": "C", "max_alerts": 1000, "audio_alerts": false, "api_url": "$origin"}
JSON

env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS OSSIVANE_ALLOW_ROOT=1 HOME="$d/home" \
  XDG_CONFIG_HOME="$d/config" XDG_DATA_HOME="$d/data" XDG_CACHE_HOME="$d/cache" \
  XDG_RUNTIME_DIR="$d/runtime" NO_COLOR=1 NO_AT_BRIDGE=1 \
  xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- sh -c '
    d=$2
    printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    # The program gets 300 s in all (killed, exit code 124, past that); the stop goes through
    # timeout to it, and its exit then takes what it takes.
    timeout --foreground -s KILL 300 "$1" > "$d/out" 2> "$d/err" &
    pid=$!
    cache=$d/config/ossivane-gui/alert_cache.json
    window=
    # Bounds in seconds of the clock, not in rounds: on a loaded machine each look takes a while.
    end=$(($(date +%s) + 120))
    while [ "$(date +%s)" -lt $end ]; do
      window=$(xwininfo -root -tree 2>/dev/null | grep "brimvatch Monitor" | head -n 1 | awk "{print \$1}")
      [ -n "$window" ] && [ -f "$cache" ] && break
      sleep 0.1
    done
    echo "$window" > "$d/window"
    if [ -n "$window" ] && [ -f "$cache" ]; then
      # The writer has just written; the next alerts, 200 ms apart, start its 5-second delay.
      sleep 0.5
      kill -TERM $pid
      end=$(($(date +%s) + 60))
      while [ "$(date +%s)" -lt $end ]; do
        if ! xwininfo -id "$window" 2>/dev/null | grep -q IsViewable; then
          grep -q "final flush on shutdown" "$d/out" && echo after > "$d/gone" || echo before > "$d/gone"
          break
        fi
        sleep 0.05
      done
    fi
    wait $pid
    echo $? > "$d/rc"' sh "$program" "$d" 2>/dev/null

problems=""
[ -n "$(cat "$d/window" 2>/dev/null)" ] || problems="$problems; no window, or no cache write, within 120 s"
gone=$(cat "$d/gone" 2>/dev/null || echo never)
[ "$gone" = before ] || problems="$problems; the window went $gone the exit's last cache write"
[ "$(cat "$d/rc" 2>/dev/null)" = 0 ] ||
  problems="$problems; exit code $(cat "$d/rc" 2>/dev/null) (124: still running 300 s after its start)"
grep -q "INFO ossivane_gui: Alert cache writer: final flush on shutdown" "$d/out" ||
  problems="$problems; no final flush line"
if [ -n "$problems" ]; then
  echo "FAIL${problems}"
  sed 's/^/  out: /' "$d/out" 2>/dev/null | tail -n 30
  sed 's/^/  err: /' "$d/err" 2>/dev/null | tail -n 10
  exit 1
fi
echo "ok: the window went at once; the exit wrote the cache afterwards and ended with code 0"
