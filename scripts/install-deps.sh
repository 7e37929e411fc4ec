#!/usr/bin/env bash
# Installs what the program needs to build, run and be packaged on Debian 12; with --try-local,
# also what scripts/try-local.sh starts; with --tests, also what the tests, benchmarks and checks
# need. Idempotent: a second run changes nothing. This is the only place that installs. Run it
# as a normal user: only the package installer runs as root, through sudo.
#   scripts/install-deps.sh              the program (build, run, cmake --install, cpack)
#   scripts/install-deps.sh --try-local  the program and the try with a local market server
#   scripts/install-deps.sh --tests      the program, the try, its tests and checks
# When another apt run holds the package manager's lock (a second script, the daily upgrade),
# it waits up to OSSIVANE_APT_WAIT seconds (600) for it.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
set=program
case "${1:-}" in
  --tests) set=tests ;;
  --try-local) set=try-local ;;
  "") ;;
  *) echo "usage: $0 [--try-local | --tests]" >&2; exit 2 ;;
esac
apt_wait=${OSSIVANE_APT_WAIT:-600}

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# The lock files an apt error names (paths are never translated, the messages may be).
lock_paths() {
  grep -oE '/[^[:space:]()]*/lock(-frontend)?([^[:alnum:]/-]|$)' "$1" | sed -E 's/[^[:alnum:]-]$//' | sort -u
}

# Whether another process holds one of these locks now ("held"), or nobody does and each can be
# opened as apt opens it, so a holder let go since apt tried ("free"); nothing for a lock file apt
# cannot use (read-only, a folder). Asked of the lock itself: apt takes them with fcntl.
lock_state() {
  [ $# -gt 0 ] || return 0
  # shellcheck disable=SC2016 # perl's own variables
  as_root perl -MFcntl -e '
    for my $path (@ARGV) {
      open(my $file, "+<", $path) or exit;
      my $lock = pack("s s x28", F_WRLCK, SEEK_SET);
      fcntl($file, F_GETLK, $lock) or exit;
      if (unpack("s", $lock) != F_UNLCK) { print "held"; exit; }
    }
    print "free";' "$@" 2>/dev/null || true
}

# apt-get as root, waiting (bounded) while another apt run holds its lock: apt's text naming the
# holder is shown once as the wait starts, and again at the end only if it changed. A lock let go
# between apt's attempt and the look is tried again at once, a few times in a row at most. Any
# other failure, a lock file apt cannot open included, shows apt's error at once.
apt_get() {
  local deadline='' err shown='' status state races=0
  err=$(mktemp)
  while :; do
    status=0
    state=
    # The wait is ours, also for dpkg's lock: apt-get's own would name the holder every second.
    as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=0 "$@" 2>"$err" ||
      status=$?
    [ $status -eq 0 ] && break
    # shellcheck disable=SC2046 # one lock path a line, none with blanks
    state=$(lock_state $(lock_paths "$err"))
    # Free by now: the holder let go after apt tried, so the lock is there to take.
    if [ "$state" = free ] && [ $races -lt 3 ]; then
      races=$((races + 1))
      continue
    fi
    races=0
    [ "$state" = held ] || break
    # The wait counts from the first sight of a holder: apt's own attempt may be slow on a busy
    # machine.
    [ -n "$deadline" ] || deadline=$((SECONDS + apt_wait))
    [ $SECONDS -lt "$deadline" ] || break
    if [ -z "$shown" ]; then
      shown=$(cat "$err")
      printf '%s\n' "$shown" >&2
      echo "install-deps.sh: another package manager run (apt, or the daily upgrade) holds its lock; waiting for it, at most $apt_wait s" >&2
    fi
    sleep 2
  done
  if [ "$(cat "$err")" != "$shown" ]; then
    cat "$err" >&2
  fi
  if [ "$state" = held ]; then
    echo "install-deps.sh: gave up after $apt_wait s: another package manager run still holds its lock. Run this again once it has finished (OSSIVANE_APT_WAIT sets the wait in seconds)." >&2
  fi
  rm -f "$err"
  return $status
}

# The compiler, build tools and the libraries the program links, and what `cpack` uses to build
# the Debian package (file, dpkg-shlibdeps).
run_packages=(
  g++ cmake ninja-build pkgconf git ca-certificates ccache
  libboost1.81-dev libssl-dev
  libngtcp2-dev libngtcp2-crypto-gnutls-dev libgnutls28-dev
  libcurl4-openssl-dev
  libfmt-dev
  libbrotli-dev
  libicu-dev
  libwebkit2gtk-4.1-dev libsecret-1-dev
  dpkg-dev file
)
# The try's private session bus and throwaway keyring; the local server makes its certificate
# with the openssl command.
try_packages=(
  dbus-daemon gnome-keyring openssl
)
# Test frameworks, the fuzzer's clang, the formatting check, the X server and fonts of the
# window tests, the keyring's own prompt (gcr-prompter), what answers it, asks the bus and
# watches it (xdotool, gdbus, dbus-monitor), the other tool that stores a key (secret-tool), the
# fake clock a keyring test sets back (libfaketime), and the package checker.
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev clang-format-14
  xvfb xauth fonts-noto-color-emoji imagemagick
  gcr xdotool libglib2.0-bin dbus-bin libsecret-tools libfaketime
  xxd brotli
  desktop-file-utils lintian
  rapidjson-dev libsimdjson-dev
)

debian_packages=("${run_packages[@]}")
case $set in
  try-local) debian_packages+=("${try_packages[@]}") ;;
  tests) debian_packages+=("${try_packages[@]}" "${test_packages[@]}") ;;
esac

missing=()
for p in "${debian_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# The machine image ships Node.js 20; Debian's own is the fallback.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi
if [ "${#missing[@]}" -gt 0 ]; then
  apt_get update
  apt_get install -y --no-install-recommends "${missing[@]}"
fi

# Page libraries (and with --tests the page test tools), pinned by the lock file. The stamp
# says which set node_modules holds, so a later --tests run adds the test tools.
stamp=$here/node_modules/.ossivane-set
wanted=program
npm_args=(--omit=dev)
if [ "$set" = tests ]; then
  wanted=tests
  npm_args=()
fi
have=$(cat "$stamp" 2>/dev/null || true)
if [ ! -f "$stamp" ] || [ "$here/package-lock.json" -nt "$stamp" ] ||
   { [ "$wanted" = tests ] && [ "$have" != tests ]; }; then
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error "${npm_args[@]}")
  echo "$wanted" >"$stamp"
fi
