#!/usr/bin/env bash
# A stop signal ends the program the way closing its window does: the cache writer's last line,
# the final cache write, exit code 0 (the exit waits for the cache writer alone). Each signal gets a fresh program
# in its own X server, session bus, unlocked keyring and home (root allowed: CI runs as root).
#   stop_signals_test.sh PROGRAM
set -uo pipefail
program=$1
failed=0
for signal in TERM INT HUP; do
  d=$(mktemp -d)
  mkdir -p "$d/home" "$d/config/ossivane-gui" "$d/data" "$d/cache"
  mkdir -m 700 "$d/runtime"
  env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS HOME="$d/home" \
    XDG_CONFIG_HOME="$d/config" XDG_DATA_HOME="$d/data" XDG_CACHE_HOME="$d/cache" \
    XDG_RUNTIME_DIR="$d/runtime" NO_COLOR=1 OSSIVANE_ALLOW_ROOT=1 \
    xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- sh -c '
      printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null
      "$1" > "$2/out" 2> "$2/err" &
      echo $! > "$2/pid"
      wait $!
      echo $? > "$2/rc"' sh "$program" "$d" 2>/dev/null &
  session=$!
  started=no
  for _ in $(seq 600); do  # 60 s
    if grep -q "Starting news WebSocket consumer" "$d/out" 2>/dev/null; then started=yes; break; fi
    sleep 0.1
  done
  if [ $started = yes ]; then
    kill -s "$signal" "$(cat "$d/pid")"
    for _ in $(seq 600); do [ -f "$d/rc" ] && break; sleep 0.1; done
  fi
  rc=$(cat "$d/rc" 2>/dev/null || echo none)
  problems=""
  [ $started = yes ] || problems="$problems; never started"
  [ "$rc" = 0 ] || problems="$problems; exit code $rc"
  grep -q "INFO ossivane_gui: Alert cache writer: final flush on shutdown" "$d/out" ||
    problems="$problems; no final flush line"
  [ "$(cat "$d/config/ossivane-gui/alert_cache.json" 2>/dev/null)" = "[]" ] ||
    problems="$problems; alert cache not written"
  if [ -z "$problems" ]; then
    echo "ok SIG$signal: orderly shutdown, cache written"
  else
    echo "FAIL SIG$signal${problems}"
    sed 's/^/  out: /' "$d/out"
    failed=1
    [ -f "$d/pid" ] && kill -KILL "$(cat "$d/pid")" 2>/dev/null
  fi
  wait $session 2>/dev/null
  rm -rf "$d"
done
exit $failed
