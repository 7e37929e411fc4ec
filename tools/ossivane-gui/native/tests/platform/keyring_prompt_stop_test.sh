#!/usr/bin/env bash
# A stop signal ends the program in order while a keyring prompt of its start-up waits for the
# user: the program leaves the prompt to the keyring (never dismissed: Debian 12's gnome-keyring
# aborts on that), start-up goes on without the key, and the exit writes the cache last, with
# code 0, within seconds.
#   keyring_prompt_stop_test.sh PROGRAM FAKE_SECRET_SERVICE
set -uo pipefail
program=$1
service=$2
conf=$(cd "$(dirname "$0")" && pwd)/bare_session_bus.conf
limit=20 # seconds from the signal to the exit; the hang this guards against lasted minutes
failed=0
for signal in TERM INT; do
  d=$(mktemp -d)
  mkdir -p "$d/home" "$d/config" "$d/data" "$d/cache" "$d/marks"
  mkdir -m 700 "$d/runtime"
  env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS OSSIVANE_ALLOW_ROOT=1 HOME="$d/home" \
    XDG_CONFIG_HOME="$d/config" XDG_DATA_HOME="$d/data" XDG_CACHE_HOME="$d/cache" \
    XDG_RUNTIME_DIR="$d/runtime" NO_COLOR=1 NO_AT_BRIDGE=1 \
    xvfb-run -a -s "-screen 0 1280x900x24" \
    dbus-run-session --config-file="$conf" -- sh -c '
      "$3" "$2/marks" &
      for _ in $(seq 300); do [ -f "$2/marks/ready" ] && break; sleep 0.1; done
      "$1" > "$2/out" 2> "$2/err" &
      echo $! > "$2/pid"
      wait $!
      echo $? > "$2/rc"' sh "$program" "$d" "$service" 2>/dev/null &
  session=$!
  prompted=no
  for _ in $(seq 600); do  # 60 s
    if [ -f "$d/marks/prompted" ] && [ -f "$d/pid" ]; then prompted=yes; break; fi
    sleep 0.1
  done
  elapsed=none
  if [ $prompted = yes ]; then
    start=$(date +%s%N)
    kill -s $signal "$(cat "$d/pid")"
    for _ in $(seq $((limit * 10))); do [ -f "$d/rc" ] && break; sleep 0.1; done
    [ -f "$d/rc" ] && elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
  fi
  rc=$(cat "$d/rc" 2>/dev/null || echo none)
  problems=""
  [ $prompted = yes ] || problems="$problems; the keyring prompt never opened"
  [ "$rc" = 0 ] || problems="$problems; exit code $rc (none: still running after ${limit} s)"
  [ ! -f "$d/marks/dismissed" ] || problems="$problems; the prompt was dismissed"
  grep -q "INFO ossivane_gui: Alert cache writer: final flush on shutdown" "$d/out" ||
    problems="$problems; no final flush line"
  [ "$(cat "$d/config/ossivane-gui/alert_cache.json" 2>/dev/null)" = "[]" ] ||
    problems="$problems; alert cache not written"
  if [ -z "$problems" ]; then
    echo "ok SIG$signal: prompt left to the user, exit 0 ${elapsed} ms after the signal"
  else
    echo "FAIL SIG$signal${problems}"
    sed 's/^/  out: /' "$d/out" 2>/dev/null
    [ -f "$d/pid" ] && kill -KILL "$(cat "$d/pid")" 2>/dev/null
    failed=1
  fi
  wait $session 2>/dev/null
  rm -rf "$d"
done
exit $failed
