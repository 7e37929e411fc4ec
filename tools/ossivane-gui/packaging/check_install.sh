#!/usr/bin/env bash
# Installs the built program into a staging folder as a package would (prefix /usr), checks the
# desktop entry, its command and icon, then starts the installed program through that command in
# its own X server and session bus, with throwaway home folders, until its page has loaded.
#   check_install.sh BUILD_DIR
set -euo pipefail
build=$1
scratch=$(mktemp -d)
# The web process may still be writing its cache when the program has gone.
trap 'rm -rf "$scratch" 2>/dev/null || true' EXIT
stage=$scratch/stage
status=0
fail() { echo "FAIL $*"; status=1; }

DESTDIR=$stage cmake --install "$build" --prefix /usr >/dev/null

desktop=$stage/usr/share/applications/ossivane-gui.desktop
if desktop-file-validate "$desktop"; then echo "ok desktop entry valid"; else fail "desktop-file-validate"; fi

# The command a menu runs: the first word of Exec=, without field codes, found on the path.
command=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
case "$command" in
  /*) found=$stage$command ;;
  *) found=$stage/usr/bin/$command ;;
esac
if [ -n "$command" ] && [ -x "$found" ]; then echo "ok Exec=$command is installed"; else fail "Exec=$command not found at $found"; fi

icon=$(sed -n 's/^Icon=//p' "$desktop")
for size in 32x32 128x128 256x256; do
  [ -s "$stage/usr/share/icons/hicolor/$size/apps/$icon.png" ] || fail "icon $size/$icon.png missing"
done
[ -s "$stage/usr/share/doc/ossivane-gui/THIRD-PARTY-NOTICES.txt" ] || fail "notices missing"
[ -s "$stage/usr/share/man/man1/ossivane-gui.1.gz" ] || fail "manual page missing"
[ $status -eq 0 ] || exit $status

# As root the program refuses to start unless told otherwise; CI runs as root and says so below.
if [ "$(id -u)" -eq 0 ]; then
  if refusal=$(env -u OSSIVANE_ALLOW_ROOT -u DISPLAY -u WAYLAND_DISPLAY timeout 30 "$found" 2>&1); then
    fail "the installed program started as root"
  elif grep -q "OSSIVANE_ALLOW_ROOT=1" <<<"$refusal"; then
    echo "ok as root the installed program refuses and names OSSIVANE_ALLOW_ROOT=1"
  else
    fail "the installed program's refusal does not name the override: $refusal"
  fi
fi

# The page's first command reaches the native side only once the page's script runs.
export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/config XDG_DATA_HOME=$scratch/data \
       XDG_CACHE_HOME=$scratch/cache XDG_RUNTIME_DIR=$scratch/runtime NO_COLOR=1 OSSIVANE_ALLOW_ROOT=1
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
log=$scratch/program.log
PATH=$stage/usr/bin:$PATH xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- sh -c '
  "$1" >"$2" 2>&1 &
  pid=$!
  for _ in $(seq 1 600); do
    if grep -q "get_settings called" "$2"; then kill "$pid"; wait "$pid" 2>/dev/null; exit 0; fi
    kill -0 "$pid" 2>/dev/null || exit 1
    sleep 0.1
  done
  kill "$pid"; exit 1' sh "$command" "$log" || fail "the installed program did not load its page within 60 s"
if [ $status -eq 0 ]; then
  echo "ok the installed program loaded its page"
else
  echo "---- program output"; cat "$log"
fi
exit $status
