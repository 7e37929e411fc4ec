#!/bin/sh
# Runs a command inside its own D-Bus session with an unlocked gnome-keyring, in a throwaway
# home, so no real keyring or config folder is touched.
set -eu
exec "$(dirname "$0")/private_bus.sh" sh -c '
  printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$@"' sh "$@"
