#!/usr/bin/env bash
# The program stops while a save of a new key waits at the real keyring's unlock prompt: the
# login keyring (gnome-keyring) holds the old key and is locked, the user saves the new key, and
# gcr-prompter shows the unlock prompt on the X server. Nobody answers; the window is closed
# (and, in a second run, SIGTERM is sent). The program must end with code 0 within 60 s and leave
# the prompt alone: the keyring daemon keeps running (it aborts when an unlock prompt on screen
# is dismissed). The save is not lost: the settings file holds the new key, readable by its owner
# alone. The user then answers the prompt; the next start uses the new key and leaves the
# keyring holding it alone, and the file without it.
#   prompt_stop_test.sh PROGRAM PUT_API_KEY READ_API_KEY
set -uo pipefail

if [ "${1:-}" != --inside ]; then
  failed=0
  for how in close TERM; do
    d=$(mktemp -d)
    mkdir -p "$d/home" "$d/config/ossivane-gui" "$d/data" "$d/cache" "$d/marks"
    mkdir -m 700 "$d/runtime"
    # Nothing listens on the discard port: the streams retry on this machine alone.
    echo '{"min_tier": "C", "max_alerts": 1000, "audio_alerts": false, "api_url": "http://127.0.0.1:9"}' \
      >"$d/config/ossivane-gui/settings.json"
    env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS HOME="$d/home" \
      XDG_CONFIG_HOME="$d/config" XDG_DATA_HOME="$d/data" XDG_CACHE_HOME="$d/cache" \
      XDG_RUNTIME_DIR="$d/runtime" NO_COLOR=1 NO_AT_BRIDGE=1 \
      xvfb-run -a -s "-screen 0 1280x900x24" \
      dbus-run-session -- "$0" --inside "$how" "$d" "$@" >"$d/steps" 2>"$d/session-err"
    if grep -q '^FAIL' "$d/steps" || ! grep -q '^done' "$d/steps"; then
      echo "FAIL stopped by $how:"
      sed 's/^/  /' "$d/steps"
      sed 's/^/  program: /' "$d/out" "$d/next-out" 2>/dev/null | tail -n 40
      grep -i "gkd\|assert\|keyring" "$d/session-err" | sed 's/^/  session: /' | tail -n 10
      failed=1
    else
      echo "ok stopped by $how: $(grep '^ended' "$d/steps")"
    fi
    rm -rf "$d"
  done
  exit $failed
fi

# In the session: the X server, the bus and the throwaway home of one run.
how=$2 d=$3 program=$4 put_api_key=$5 read_api_key=$6
old_key=OLD-KEY-61 new_key=NEW-KEY-62
settings=$d/config/ossivane-gui/settings.json
fail() {
  echo "FAIL $*"
  [ -n "${pid:-}" ] && kill -KILL "$pid" 2>/dev/null
  exit 1
}
# Waits, at most $1 seconds by the clock, for the command after it to succeed.
within() {
  local end=$(($(date +%s) + $1))
  shift
  until "$@"; do
    [ "$(date +%s)" -lt $end ] || return 1
    sleep 0.1
  done
}
keyring_pid() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets 2>/dev/null |
    sed -n 's/^(uint32 \([0-9]*\),)$/\1/p'
}
# The same daemon as at the start, still answering on the bus.
keyring_runs() { [ "$(keyring_pid)" = "$keyring" ] && kill -0 "$keyring" 2>/dev/null; }
prompt_window() { xdotool search --name "Unlock Login Keyring" 2>/dev/null | head -n 1; }
prompt_shown() { [ -n "$(prompt_window)" ]; }
prompt_gone() { [ -z "$(prompt_window)" ]; }
login_unlocked() {
  gdbus call --session --dest org.freedesktop.secrets \
    --object-path /org/freedesktop/secrets/collection/login \
    --method org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Collection Locked \
    2>/dev/null | grep -q false
}

printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null
"$put_api_key" "$old_key" || fail "the old key was not stored"
keyring=$(keyring_pid)
[ -n "$keyring" ] || fail "no keyring daemon on the bus"

# The program gets 300 s in all (killed, exit code 137, past that).
timeout -s KILL 300 "$program" save "$old_key" "$new_key" "$d/marks" >"$d/out" 2>"$d/err" &
pid=$!
sent_or_ended() { [ -s "$d/marks/save-sent" ] || ! kill -0 "$pid" 2>/dev/null; }
within 240 sent_or_ended || fail "the save was not sent within 240 s"
[ -s "$d/marks/save-sent" ] || fail "the program ended before it sent the save"
within 60 prompt_shown || fail "no unlock prompt on the screen within 60 s"
echo "prompt shown"
started=$(date +%s%N)
case $how in
  close) kill -USR1 "$(cat "$d/marks/save-sent")" ;;
  TERM) kill -TERM "$(cat "$d/marks/save-sent")" ;;
esac
within 60 sh -c "! kill -0 $pid 2>/dev/null" || fail "still running 60 s after the stop"
wait "$pid"
rc=$?
echo "ended: exit $rc $((($(date +%s%N) - started) / 1000000)) ms after the stop"
pid=
[ "$rc" = 0 ] || fail "exit code $rc"
keyring_runs || fail "the keyring daemon is gone after the stop"
grep -q "\"api_key\": \"$new_key\"" "$settings" || fail "the settings file does not hold the new key"
[ "$(stat -c %a "$settings")" = 600 ] || fail "the settings file is readable by others: $(stat -c %a "$settings")"
grep -q "WARN ossivane_gui: Failed to store API key in keyring: Couldn't access platform secure storage: the program stopped before the keyring answered" "$d/out" ||
  fail "no line for the save the stop ended"

# The prompt waits for the user, who answers it.
prompt_shown || fail "the prompt went with the program"
window=$(prompt_window)
xdotool windowfocus --sync "$window" type pw && xdotool key Return
within 60 login_unlocked || fail "the login keyring is still locked 60 s after the answer"
within 60 prompt_gone || fail "the prompt is still shown 60 s after the answer"
keyring_runs || fail "the keyring daemon is gone after the answer"

timeout -s KILL 300 "$program" start "$new_key" >"$d/next-out" 2>"$d/next-err"
rc=$?
[ "$rc" = 0 ] || fail "the next start ended with exit code $rc"
stored=$("$read_api_key" --all) || fail "the keyring's items could not be read"
[ "$stored" = "$new_key" ] || fail "the keyring holds $(echo "$stored" | wc -l) items, not the new key alone: $(echo "$stored" | tr '\n' ' ')"
! grep -q "$new_key" "$settings" || fail "the settings file still holds the key"
! grep -q -e "$new_key" -e "$old_key" "$d/out" "$d/next-out" || fail "a key is in the log"
keyring_runs || fail "the keyring daemon is gone at the end"
echo done
