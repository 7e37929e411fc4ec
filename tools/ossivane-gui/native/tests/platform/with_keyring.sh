#!/bin/sh
# Runs a command inside its own D-Bus session with an unlocked gnome-keyring, in a throwaway
# home, so no real keyring or config folder is touched. A first option (--refusals) goes to
# private_bus.sh.
set -eu
options=
case "${1:-}" in
  --*) options=$1; shift ;;
esac
exec "$(dirname "$0")/private_bus.sh" $options sh -c '
  printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$@"' sh "$@"
