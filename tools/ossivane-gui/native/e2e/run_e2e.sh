#!/usr/bin/env bash
# The end-to-end test: the program against the local market server, in its own X server and
# session bus with an unlocked gnome-keyring, in throwaway home folders. Two starts of the
# program share one config folder (the second shows the cache the first wrote), then the
# program's output and files are searched for the API key.
set -euo pipefail
program=$1
server=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch" 2>/dev/null || true' EXIT
export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/config XDG_DATA_HOME=$scratch/data \
       XDG_CACHE_HOME=$scratch/cache XDG_RUNTIME_DIR=$scratch/runtime
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$scratch/server"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
# A fresh key per run, so finding it anywhere means it leaked.
key="e2e-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
out=$scratch/server/program-output.txt

# Each phase has a bound of its own, well above what it takes on a loaded machine: a hang ends
# with the output so far, whose time stamps show the step it hung in.
phase_bound=270
status=0
for phase in live cached; do
  echo "== $phase"
  rc=0
  timeout -k 10 $phase_bound xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- sh -c '
    printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    exec "$@"' sh "$program" "$phase" "$server" "$scratch/server" "$key" >"$out.$phase" 2>&1 \
    || rc=$?
  grep -E '^(ok|FAIL|e2e:)' "$out.$phase" || true
  if [ $rc -eq 124 ] || [ $rc -eq 137 ]; then
    echo "FAIL the $phase phase did not end within $phase_bound s"
  fi
  [ $rc -eq 0 ] || status=1
  cat "$out.$phase" >>"$out"
done

# The key is never written by the program: not in its output, not in any file it keeps
# (the server's own request log and the keyring's encrypted store aside).
if grep -qF -- "$key" "$out"; then
  echo "FAIL the key appears in the program's output"; status=1
else
  echo "ok key absent from the program's output"
fi
if grep -rlF -- "$key" "$HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" \
     "$XDG_DATA_HOME" --exclude-dir=keyrings 2>/dev/null; then
  echo "FAIL the key appears in the files above"; status=1
else
  echo "ok key absent from the program's files"
fi
if [ $status -ne 0 ]; then
  echo "---- program output"; cat "$out"
fi
exit $status
