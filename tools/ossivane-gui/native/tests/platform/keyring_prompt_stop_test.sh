#!/usr/bin/env bash
# A stop signal ends the program in order while a keyring prompt waits for the user: the prompt
# is cancelled and the program exits with code 0 within seconds. With a service that dismisses
# the prompt as asked, start-up goes on and the exit writes the cache last; with one that ignores
# the dismissal, the exit goes on without the start-up after a bounded wait.
#   keyring_prompt_stop_test.sh PROGRAM FAKE_SECRET_SERVICE
set -uo pipefail
program=$1
service=$2
conf=$(cd "$(dirname "$0")" && pwd)/bare_session_bus.conf
limit=20 # seconds from the signal to the exit; the hang this guards against lasted minutes
failed=0
for mode in dismiss --ignore-dismiss; do
  d=$(mktemp -d)
  mkdir -p "$d/home" "$d/config" "$d/data" "$d/cache" "$d/marks"
  mkdir -m 700 "$d/runtime"
  env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS OSSIVANE_ALLOW_ROOT=1 HOME="$d/home" \
    XDG_CONFIG_HOME="$d/config" XDG_DATA_HOME="$d/data" XDG_CACHE_HOME="$d/cache" \
    XDG_RUNTIME_DIR="$d/runtime" NO_COLOR=1 NO_AT_BRIDGE=1 \
    xvfb-run -a -s "-screen 0 1280x900x24" \
    dbus-run-session --config-file="$conf" -- sh -c '
      "$3" "$2/marks" $4 &
      for _ in $(seq 300); do [ -f "$2/marks/ready" ] && break; sleep 0.1; done
      "$1" > "$2/out" 2> "$2/err" &
      echo $! > "$2/pid"
      wait $!
      echo $? > "$2/rc"' sh "$program" "$d" "$service" "$([ $mode = dismiss ] || echo $mode)" \
    2>/dev/null &
  session=$!
  prompted=no
  for _ in $(seq 600); do  # 60 s
    if [ -f "$d/marks/prompted" ] && [ -f "$d/pid" ]; then prompted=yes; break; fi
    sleep 0.1
  done
  elapsed=none
  if [ $prompted = yes ]; then
    start=$(date +%s%N)
    kill -TERM "$(cat "$d/pid")"
    for _ in $(seq $((limit * 10))); do [ -f "$d/rc" ] && break; sleep 0.1; done
    [ -f "$d/rc" ] && elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
  fi
  rc=$(cat "$d/rc" 2>/dev/null || echo none)
  problems=""
  [ $prompted = yes ] || problems="$problems; the keyring prompt never opened"
  [ "$rc" = 0 ] || problems="$problems; exit code $rc (none: still running after ${limit} s)"
  [ -f "$d/marks/dismissed" ] || problems="$problems; the prompt was not dismissed"
  if [ $mode = dismiss ]; then
    grep -q "INFO ossivane_gui: Alert cache writer: final flush on shutdown" "$d/out" ||
      problems="$problems; no final flush line"
    [ "$(cat "$d/config/ossivane-gui/alert_cache.json" 2>/dev/null)" = "[]" ] ||
      problems="$problems; alert cache not written"
  else
    grep -q "WARN ossivane_gui: Exiting before setup finished" "$d/out" ||
      problems="$problems; no line for the exit without setup"
  fi
  if [ -z "$problems" ]; then
    echo "ok $mode: exit 0 ${elapsed} ms after SIGTERM"
  else
    echo "FAIL $mode${problems}"
    sed 's/^/  out: /' "$d/out" 2>/dev/null
    [ -f "$d/pid" ] && kill -KILL "$(cat "$d/pid")" 2>/dev/null
    failed=1
  fi
  wait $session 2>/dev/null
  rm -rf "$d"
done
exit $failed
