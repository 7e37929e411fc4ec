#!/usr/bin/env bash
# The real keyring's unlock prompt (gnome-keyring, gcr-prompter on the X server) is on screen
# while the program waits at it, and the program, the X server or the keyring goes. Each way
# runs in a session of its own: the login keyring holds the old key and is locked, and the user
# saves the new key (and tier B as the lowest) from the page. Nobody answers the prompt; then:
#   close, TERM   the window is closed, or SIGTERM sent: the program ends with code 0 within
#                 60 s and leaves the prompt alone: the keyring daemon keeps running (it aborts
#                 when an unlock prompt on screen is dismissed). The user then answers it.
#   xend, KILL    the X server ends (the desktop session ends), or the program is killed.
#   gone          the keyring daemon is killed: the save answers within 30 s that the keyring
#                 went away; with the daemon started again, a second save answers null.
# Each way: the settings file holds the new key, readable by its owner alone, and the save's
# tier; the next start (the X server there, login unlocked) uses the new key and leaves the
# keyring holding it alone, and the file without it.
#   clear-xend, clear-KILL   the user empties the key field and saves instead, and the keyring's
#                 delete waits at the prompt; then as xend and KILL. The settings file holds no
#                 key, the save's tier and the clear; the next start (login unlocked) uses no key
#                 and leaves no item of the program's in the keyring, and the file without the
#                 clear.
#   clear-refused while the save of the new key waits at the prompt, the user empties the field
#                 and saves again: the clear waits behind the save. The bus refuses the keyring's
#                 item Delete, and the prompt is answered a second after the clear was sent: the
#                 new key is stored, the clear answers that the key stays in the keyring for now,
#                 and the file records the clear, timed no earlier than the store. The refusal
#                 lifted, the next start (login unlocked) uses no key and leaves no item of the
#                 program's in the keyring, and the file without the clear.
#   tool-replaces, tool-beside   the file records a clear; a second later secret-tool stores
#                 another key with the program's attributes (replacing the old key's secret), or
#                 beside the old key with an attribute more; the next login's keyring daemon
#                 starts locked (its items' times read 0 until unlocked), and the next start's
#                 delete meets the prompt, which is answered: that start uses the key secret-tool
#                 stored and leaves the keyring holding it alone, and the file without the clear.
#   no-bus        no window: a keyring read with no session bus to reach, then a read that meets
#                 the unlock prompt and passes its time limit while it is shown: nothing sends
#                 Dismiss, the daemon keeps running, and once the user answers, the read gives
#                 the key.
#   prompt_stop_test.sh WAYS PROGRAM PUT_API_KEY READ_API_KEY   (WAYS: comma-separated)
set -uo pipefail

# Starts an X server on a display that the server itself finds free, and waits for it, at most
# 60 s: sets x_pid and x_display. Its own, so that ending it ends no other test's server.
start_x() {
  : >"$1"
  Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$1" >/dev/null 2>&1 &
  x_pid=$!
  local end=$(($(date +%s) + 60))
  until [ -s "$1" ]; do
    kill -0 "$x_pid" 2>/dev/null && [ "$(date +%s)" -lt $end ] || return 1
    sleep 0.1
  done
  x_display=:$(head -n 1 "$1")
}

if [ "${1:-}" != --inside ]; then
  ways=$1
  shift
  failed=0
  for how in ${ways//,/ }; do
    d=$(mktemp -d)
    mkdir -p "$d/home" "$d/config/ossivane-gui" "$d/data" "$d/cache" "$d/marks"
    mkdir -m 700 "$d/runtime"
    # Nothing listens on the discard port: the streams retry on this machine alone.
    echo '{"min_tier": "C", "max_alerts": 1000, "audio_alerts": false, "api_url": "http://127.0.0.1:9"}' \
      >"$d/config/ossivane-gui/settings.json"
    # The standard session bus, whose policy also takes the rules of refusals.conf (none at
    # first) each time the bus reloads its configuration: a way refuses a call that way.
    cat >"$d/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <include>/usr/share/dbus-1/session.conf</include>
  <include ignore_missing="yes">$d/refusals.conf</include>
</busconfig>
EOF
    # The bus gets the display too: the keyring starts its prompter on it.
    if start_x "$d/display"; then
      env -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u XAUTHORITY DISPLAY="$x_display" \
        HOME="$d/home" XDG_CONFIG_HOME="$d/config" XDG_DATA_HOME="$d/data" \
        XDG_CACHE_HOME="$d/cache" XDG_RUNTIME_DIR="$d/runtime" NO_COLOR=1 NO_AT_BRIDGE=1 \
        dbus-run-session --config-file="$d/bus.conf" -- "$0" --inside "$how" "$d" "$x_pid" "$@" \
        >"$d/steps" 2>"$d/session-err"
    else
      echo "FAIL no X server within 60 s" >"$d/steps"
    fi
    kill "$x_pid" 2>/dev/null
    if grep -q '^FAIL' "$d/steps" || ! grep -q '^done' "$d/steps"; then
      echo "FAIL $how:"
      sed 's/^/  /' "$d/steps"
      sed 's/^/  program: /' "$d/out" "$d/next-out" 2>/dev/null | tail -n 40
      grep -i "gkd\|assert\|keyring" "$d/session-err" | sed 's/^/  session: /' | tail -n 10
      failed=1
    else
      echo "ok $how: $(grep '^ended' "$d/steps" | tr '\n' ' ')"
    fi
    rm -rf "$d"
  done
  exit $failed
fi

# In the session: the X server, the bus and the throwaway home of one run.
how=$2 d=$3 xserver=$4 program=$5 put_api_key=$6 read_api_key=$7
old_key=OLD-KEY-61 new_key=NEW-KEY-62 tool_key=TOOL-KEY-63
settings=$d/config/ossivane-gui/settings.json
fail() {
  echo "FAIL $*"
  [ -n "${pid:-}" ] && kill -KILL "$pid" 2>/dev/null
  [ -n "${next_x_pid:-}" ] && kill "$next_x_pid" 2>/dev/null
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
ms_since() { echo $((($(date +%s%N) - $1) / 1000000)); }
clock_past() { [ "$(date +%s)" -gt "$1" ]; }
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
login_locked_is() {
  gdbus call --session --dest org.freedesktop.secrets \
    --object-path /org/freedesktop/secrets/collection/login \
    --method org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Collection Locked \
    2>/dev/null | grep -q "$1"
}
login_unlocked() { login_locked_is false; }
login_locked() { login_locked_is true; }
# Makes the bus refuse calls of interface $1's member $2 (a reply has neither, and would be
# refused too without the type); with no arguments, refuses none.
refuse_calls() {
  if [ $# = 2 ]; then
    echo "<busconfig><policy context=\"default\"><deny send_type=\"method_call\" send_interface=\"$1\" send_member=\"$2\"/></policy></busconfig>"
  else
    echo "<busconfig/>"
  fi >"$d/refusals.conf"
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.ReloadConfig >/dev/null || fail "the bus did not take its new rules"
}
# The user types the keyring's password into its prompt.
answer_prompt() {
  local window
  window=$(prompt_window)
  xdotool windowfocus --sync "$window" type pw && xdotool key Return
  within 60 login_unlocked || fail "the login keyring is still locked 60 s after the answer"
  within 60 prompt_gone || fail "the prompt is still shown 60 s after the answer"
}
ended() { ! kill -0 "$pid" 2>/dev/null; }
# The program's run has ended within $2 s (60 unless given); its exit code.
end_of_run() {
  within "${2:-60}" ended || fail "still running ${2:-60} s after the $1"
  wait "$pid"
  rc=$?
  pid=
}
# The settings file holds the save, readable by its owner alone: the new key, or, for a clear,
# no key and the clear with its time.
expect_save_in_file() {
  if [ -n "$keyless" ]; then
    ! grep -q -e "$old_key" -e "$new_key" "$settings" || fail "the settings file holds a key"
    grep -q '"api_key_cleared": true' "$settings" || fail "the settings file does not record the clear"
    grep -q '"api_key_cleared_at": [0-9]' "$settings" || fail "the settings file does not time the clear"
  else
    grep -q "\"api_key\": \"$new_key\"" "$settings" || fail "the settings file does not hold the new key"
  fi
  grep -q '"min_tier": "B"' "$settings" || fail "the settings file does not hold the save's tier"
  [ "$(stat -c %a "$settings")" = 600 ] || fail "the settings file is readable by others: $(stat -c %a "$settings")"
}
# What the next start leaves: the keyring holding $1 alone (no item of the program's when
# empty), the settings file without a key or the clear, and no key in the log.
expect_left() {
  stored=$("$read_api_key" --all) || fail "the keyring's items could not be read"
  [ "$stored" = "$1" ] || fail "the keyring holds $(echo "$stored" | grep -c .) items, not ${1:-none}: $(echo "$stored" | tr '\n' ' ')"
  ! grep -q -e "$old_key" -e "$new_key" -e "$tool_key" "$settings" || fail "the settings file still holds a key"
  ! grep -q "api_key_cleared" "$settings" || fail "the settings file still records the clear"
  grep -q '"min_tier": "B"' "$settings" || fail "the settings file lost the save's tier"
  ! cat "$d/out" "$d/err" "$d/next-out" "$d/next-err" 2>/dev/null |
    grep -q -e "$old_key" -e "$new_key" -e "$tool_key" || fail "a key is in the log"
}
# The next start uses the new key and leaves it alone in the keyring, the file without it; after
# a clear, it uses no key and leaves no item of the program's in the keyring, the file without
# the clear.
expect_next_start() {
  local run=(start "$new_key") expected=$new_key
  [ -n "$keyless" ] && run=(start-keyless) expected=
  login_unlocked || fail "the login keyring is locked before the next start"
  "${next_x[@]}" timeout -s KILL 300 "$program" "${run[@]}" >"$d/next-out" 2>"$d/next-err"
  rc=$?
  [ "$rc" = 0 ] || fail "the next start ended with exit code $rc"
  expect_left "$expected"
}
# A login keyring unlocked with its password, in a keyring daemon that replaces any before it.
keyring_again() {
  printf pw | gnome-keyring-daemon --replace --unlock --components=secrets >/dev/null ||
    fail "the keyring daemon did not start again"
  keyring=$(keyring_pid)
  within 30 login_unlocked || fail "the login keyring is locked after the daemon started again"
}

printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null
"$put_api_key" "$old_key" || fail "the old key was not stored"
keyring=$(keyring_pid)
[ -n "$keyring" ] || fail "no keyring daemon on the bus"
next_x=()
keyless=

if [ "$how" = no-bus ]; then
  dbus-monitor --session "type='method_call',interface='org.freedesktop.Secret.Prompt',member='Dismiss'" \
    >"$d/monitor" 2>&1 &
  within 30 grep -q NameLost "$d/monitor" || fail "the bus monitor did not start within 30 s"
  timeout -s KILL 400 "$program" read-after-no-bus "$d/marks" >"$d/out" 2>"$d/err" &
  pid=$!
  within 60 test -f "$d/marks/reading" || fail "the second read was not sent within 60 s"
  within 60 prompt_shown || fail "no unlock prompt on the screen within 60 s"
  echo "prompt shown"
  # The read's limit passes while the prompt is shown: the program marks once it has, twice over.
  limit_passed_or_ended() { [ -f "$d/marks/limit-passed" ] || ended; }
  within 120 limit_passed_or_ended || fail "the read's time limit had not passed twice within 120 s of the prompt"
  [ -f "$d/marks/limit-passed" ] || fail "the read ended before twice its time limit had passed"
  keyring_runs || fail "the keyring daemon is gone after the time limit"
  prompt_shown || fail "the prompt went at the time limit"
  ! ended || fail "the read ended at its time limit"
  answer_prompt
  end_of_run answer
  echo "ended: exit $rc"
  [ "$rc" = 0 ] || fail "exit code $rc"
  grep -q "^second read gave the stored key" "$d/out" || fail "the read did not give the key"
  ! grep -q "member=Dismiss" "$d/monitor" || fail "a prompt was dismissed"
  keyring_runs || fail "the keyring daemon is gone at the end"
  echo done
  exit 0
fi

if [ "${how#tool-}" != "$how" ]; then
  # The clear on record as a save writes it, timed now: after the old key's store.
  cleared_at=$(date +%s)
  printf '{\n  "min_tier": "B",\n  "max_alerts": 1000,\n  "audio_alerts": false,\n  "api_url": "%s",\n  "api_key_cleared": true,\n  "api_key_cleared_at": %s\n}' \
    http://127.0.0.1:9 "$cleared_at" >"$settings"
  chmod 600 "$settings"
  within 30 clock_past "$cleared_at" || fail "the clock did not pass the clear's second within 30 s"
  attributes=(service brimvatch-ossivane-gui user api-key) before=$tool_key
  if [ "$how" = tool-beside ]; then
    attributes+=(application other-tool)
    before=$(printf '%s\n' "$old_key" "$tool_key")
  fi
  printf %s "$tool_key" | secret-tool store --label="Another tool's key" "${attributes[@]}" ||
    fail "secret-tool did not store its key"
  [ "$("$read_api_key" --all)" = "$before" ] ||
    fail "after secret-tool's store the keyring holds: $("$read_api_key" --all | tr '\n' ' ')"
  # The next login: a keyring daemon whose login keyring stays locked until the user answers.
  gnome-keyring-daemon --replace --components=secrets </dev/null >/dev/null ||
    fail "the keyring daemon did not start again"
  new_keyring() { [ -n "$(keyring_pid)" ] && [ "$(keyring_pid)" != "$keyring" ] && login_locked; }
  within 30 new_keyring || fail "no keyring daemon with its login keyring locked within 30 s"
  keyring=$(keyring_pid)
  # The program gets 300 s in all; its start meets the prompt as it deletes what the clear covers.
  timeout -s KILL 300 "$program" start "$tool_key" >"$d/next-out" 2>"$d/next-err" &
  pid=$!
  prompt_shown_or_ended() { prompt_shown || ended; }
  within 240 prompt_shown_or_ended || fail "no unlock prompt on the screen within 240 s of the start"
  prompt_shown || fail "the start ended without meeting the unlock prompt"
  echo "prompt shown"
  started=$(date +%s%N)
  answer_prompt
  end_of_run answer 240
  echo "ended: exit $rc $(ms_since "$started") ms after the answer"
  expect_left "$tool_key"
  [ "$rc" = 0 ] || fail "the start ended with exit code $rc: it did not use the key secret-tool stored"
  keyring_runs || fail "the keyring daemon is gone at the end"
  echo done
  exit 0
fi

mode=save action=$how args=("$old_key" "$new_key")
case $how in
  gone) mode=answers ;;
  clear-refused) mode=save-then-clear action=refused keyless=yes ;;
  clear-*) mode=clear action=${how#clear-} args=("$old_key") keyless=yes ;;
esac
# The program gets 300 s in all (killed, exit code 137, past that).
timeout -s KILL 300 "$program" $mode "${args[@]}" "$d/marks" >"$d/out" 2>"$d/err" &
pid=$!
sent_or_ended() { [ -s "$d/marks/save-sent" ] || ended; }
within 240 sent_or_ended || fail "the save was not sent within 240 s"
[ -s "$d/marks/save-sent" ] || fail "the program ended before it sent the save"
within 60 prompt_shown || fail "no unlock prompt on the screen within 60 s"
echo "prompt shown"
started=$(date +%s%N)
running=$(cat "$d/marks/save-sent")
case $action in
  close) kill -USR1 "$running" ;;
  TERM) kill -TERM "$running" ;;
  KILL) kill -KILL "$running" ;;
  xend) kill -TERM "$xserver" ;;
  gone) kill -KILL "$keyring" ;;
esac

case $action in
  close | TERM)
    end_of_run stop
    echo "ended: exit $rc $(ms_since "$started") ms after the stop"
    [ "$rc" = 0 ] || fail "exit code $rc"
    keyring_runs || fail "the keyring daemon is gone after the stop"
    expect_save_in_file
    grep -q "WARN ossivane_gui: Failed to store API key in keyring: Couldn't access platform secure storage: the program stopped before the keyring answered" "$d/out" ||
      fail "no line for the save the stop ended"
    # The prompt waits for the user, who answers it.
    prompt_shown || fail "the prompt went with the program"
    answer_prompt
    keyring_runs || fail "the keyring daemon is gone after the answer"
    expect_next_start
    keyring_runs || fail "the keyring daemon is gone at the end"
    ;;
  KILL | xend)
    end_of_run "$action"
    echo "ended: exit $rc $(ms_since "$started") ms after the $action"
    expect_save_in_file
    # The next login: an X server, the login keyring unlocked.
    if [ "$action" = xend ]; then
      start_x "$d/next-display" || fail "no X server for the next start within 60 s"
      next_x_pid=$x_pid
      next_x=(env DISPLAY="$x_display")
    fi
    keyring_again
    expect_next_start
    [ -n "${next_x_pid:-}" ] && kill "$next_x_pid"
    ;;
  gone)
    within 30 test -s "$d/marks/first-answer" || fail "the save gave no answer within 30 s of the keyring's end"
    echo "ended: the save answered $(ms_since "$started") ms after the keyring's end"
    expected='"Settings saved. The API key stays in the settings file, readable by you alone, until a keyring takes it. The keyring said: Couldn'"'"'t access platform secure storage: the keyring went away before it answered"'
    [ "$(cat "$d/marks/first-answer")" = "$expected" ] ||
      fail "the save answered: $(cat "$d/marks/first-answer")"
    expect_save_in_file
    keyring_again
    touch "$d/marks/keyring-back"
    within 60 test -s "$d/marks/second-answer" || fail "the second save gave no answer within 60 s"
    end_of_run "second save"
    [ "$rc" = 0 ] || fail "the second save answered $(cat "$d/marks/second-answer"), exit code $rc"
    expect_next_start
    keyring_runs || fail "the keyring daemon is gone at the end"
    ;;
  refused)
    touch "$d/marks/prompt-shown"
    within 60 test -f "$d/marks/clear-sent" || fail "the clear was not sent within 60 s of the prompt"
    # The store changes the item in a later second than the one the clear was sent in.
    within 30 clock_past "$(date +%s)" || fail "the clock did not pass a second within 30 s"
    refuse_calls org.freedesktop.Secret.Item Delete
    answered_at=$(date +%s)
    answer_prompt
    within 60 test -s "$d/marks/second-answer" || fail "the clear gave no answer within 60 s of the prompt's"
    end_of_run "clear's answer"
    echo "ended: exit $rc, the clear answered $(ms_since "$started") ms after the prompt was shown"
    [ "$rc" = 0 ] || fail "exit code $rc"
    [ "$(cat "$d/marks/first-answer")" = null ] || fail "the save answered: $(cat "$d/marks/first-answer")"
    expected='"Settings saved. The API key stays in the keyring for now, but it is no longer used, and the next start removes it. The keyring said: Platform secure storage failure: Rejected send message, '
    answer=$(cat "$d/marks/second-answer")
    case $answer in
      "$expected"*'member=\"Delete\"'*) ;;
      *) fail "the clear answered: $answer" ;;
    esac
    expect_save_in_file
    at=$(sed -n 's/.*"api_key_cleared_at": \([0-9]*\).*/\1/p' "$settings")
    [ "$at" -ge "$answered_at" ] || fail "the clear is timed $at, before the store it waited for ($answered_at)"
    refuse_calls
    [ "$("$read_api_key" --all)" = "$new_key" ] ||
      fail "after the refused delete the keyring holds: $("$read_api_key" --all | tr '\n' ' ')"
    expect_next_start
    keyring_runs || fail "the keyring daemon is gone at the end"
    ;;
esac
echo done
