#!/bin/sh
# Runs a command as with_keyring.sh does, with libfaketime preloaded into every process of the
# session, the keyring daemon's too: their wall clock is the real one moved by the offset that
# the file FAKETIME_TIMESTAMP_FILE names holds ("+0" at first), which the command rewrites to
# set the clock back or forth. Read again at each call, so a change reaches every process at
# once. Monotonic clocks stay real (GLib's and D-Bus's timeouts run on them), and so do file
# times.
set -eu
lib=
for found in /usr/lib/*/faketime/libfaketimeMT.so.1; do
  [ -e "$found" ] && lib=$found
done
if [ -z "$lib" ]; then
  echo "with_fake_clock.sh: no libfaketime (scripts/install-deps.sh --tests installs it)" >&2
  exit 1
fi
clock=$(mktemp)
trap 'rm -f "$clock"' EXIT
echo +0 >"$clock"
LD_PRELOAD=$lib${LD_PRELOAD:+:$LD_PRELOAD} FAKETIME_TIMESTAMP_FILE=$clock FAKETIME_NO_CACHE=1 \
  FAKETIME_DONT_FAKE_MONOTONIC=1 NO_FAKE_STAT=1 "$(dirname "$0")/with_keyring.sh" "$@"
