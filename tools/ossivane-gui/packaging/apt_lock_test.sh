#!/usr/bin/env bash
# install-deps.sh waits while another apt run holds the package manager's locks, goes on once
# they are free, and gives up after its bound with a message that says why; a lock file that apt
# cannot use while nobody holds it fails at once with apt's own text. apt-get runs for real
# against a scratch package database, lists and sources (DPKG_ADMINDIR, APT_CONFIG), so every
# package looks missing and the machine's own database and locks are never touched.
#   apt_lock_test.sh INSTALL_DEPS
set -euo pipefail
script=$1
scratch=$(mktemp -d)
holder=
trap '[ -n "$holder" ] && kill "$holder" 2>/dev/null; rm -rf "$scratch"' EXIT
mkdir -p "$scratch/dpkg" "$scratch/lists/partial" "$scratch/cache/archives/partial" \
         "$scratch/state" "$scratch/sources.d" "$scratch/bin"
: >"$scratch/dpkg/status"
cat >"$scratch/apt.conf" <<CONF
Dir::State "$scratch/state";
Dir::State::status "$scratch/dpkg/status";
Dir::State::Lists "$scratch/lists";
Dir::Cache "$scratch/cache";
Dir::Etc::sourcelist "/dev/null";
Dir::Etc::sourceparts "$scratch/sources.d";
CONF
# As a user the script asks sudo; here the scratch folders need no root.
printf '#!/bin/sh\nexec "$@"\n' >"$scratch/bin/sudo"
chmod +x "$scratch/bin/sudo"

# Holds apt's locks the way apt does (fcntl, not flock) for $1 seconds: the lists' and dpkg's,
# or only those named after it.
hold_locks() {
  local seconds=$1
  shift
  [ $# -gt 0 ] || set -- "$scratch/lists/lock" "$scratch/dpkg/lock-frontend" "$scratch/dpkg/lock"
  rm -f "$scratch/held"
  perl -e '
    use Fcntl;
    my ($seconds, @paths) = @ARGV; my @held;
    for my $p (@paths) {
      open(my $f, ">>", $p) or die "$p: $!";
      fcntl($f, F_SETLK, pack("s s x4 q q l x4", F_WRLCK, SEEK_SET, 0, 0, 0)) or die "lock $p: $!";
      push @held, $f;
    }
    $| = 1; print "held\n"; sleep $seconds;' "$seconds" "$@" >"$scratch/held" &
  holder=$!
  for _ in $(seq 100); do grep -q held "$scratch/held" 2>/dev/null && return; sleep 0.1; done
  echo "FAIL the locks could not be taken"; exit 1
}

# Starts install-deps.sh with a wait of $1 seconds, under the command given after it if any;
# finish_install waits for it (bounded).
start_install() {
  local wait=$1
  shift
  started=$SECONDS
  "$@" env PATH="$scratch/bin:$PATH" APT_CONFIG="$scratch/apt.conf" DPKG_ADMINDIR="$scratch/dpkg" \
    OSSIVANE_APT_WAIT="$wait" LC_ALL=C timeout 120 "$script" >"$scratch/out" 2>&1 &
  install=$!
}
finish_install() {
  rc=0
  wait "$install" || rc=$?
  took=$((SECONDS - started))
}

status=0
fail() { echo "FAIL $*"; status=1; }

# Held past the bound: it shows apt's text naming the holder, waits the bound out, then stops and
# says why.
hold_locks 120
start_install 4
finish_install
if [ $rc -ne 0 ] && [ $took -ge 4 ] && [ $took -lt 100 ] &&
   grep -q "Could not get lock $scratch/lists/lock. It is held by process $holder (perl)" "$scratch/out" &&
   grep -q "waiting for it, at most 4 s" "$scratch/out" &&
   grep -q "gave up after 4 s: another package manager run still holds its lock" "$scratch/out"; then
  echo "ok held past the bound: waited, then gave up after ${took} s with the reason"
else
  fail "held past the bound: exit $rc after ${took} s"; cat "$scratch/out"
fi
kill "$holder"; wait "$holder" 2>/dev/null || true; holder=

# Released while it waits: it goes on to install (which then finds no such package here).
hold_locks 120
start_install 90
for _ in $(seq 600); do grep -q "waiting for it" "$scratch/out" && break; sleep 0.1; done
kill "$holder"; wait "$holder" 2>/dev/null || true; holder=
finish_install
if [ $rc -ne 0 ] && grep -q "waiting for it" "$scratch/out" && ! grep -q "gave up" "$scratch/out" &&
   grep -q "Unable to locate package" "$scratch/out"; then
  echo "ok released while it waits: went on, done after ${took} s"
else
  fail "released while it waits: exit $rc after ${took} s"; cat "$scratch/out"
fi

# Only dpkg's lock held past the bound: apt-get waits for it itself, and its last words name no
# process; the lock still says who holds it, so the reason is given.
hold_locks 120 "$scratch/dpkg/lock-frontend" "$scratch/dpkg/lock"
start_install 4
finish_install
if [ $rc -ne 0 ] && [ $took -ge 4 ] && [ $took -lt 100 ] &&
   grep -q "Unable to acquire the dpkg frontend lock ($scratch/dpkg/lock-frontend)" "$scratch/out" &&
   grep -q "gave up after 4 s: another package manager run still holds its lock" "$scratch/out"; then
  echo "ok dpkg's lock held past the bound: gave up after ${took} s with the reason"
else
  fail "dpkg's lock held past the bound: exit $rc after ${took} s"; cat "$scratch/out"
fi
kill "$holder"; wait "$holder" 2>/dev/null || true; holder=

# A lock file apt cannot use while nobody holds it: apt's own error at once, no wait. Root opens a
# read-only file all the same, so as root that case runs without the file access override.
unprivileged=()
if [ "$(id -u)" -eq 0 ]; then
  unprivileged=(setpriv "--bounding-set=-dac_override,-dac_read_search" "--inh-caps=-dac_override,-dac_read_search")
  "${unprivileged[@]}" true 2>/dev/null || unprivileged=(none)
fi
lists_lock=$scratch/lists/lock
for case in read-only directory; do
  rm -rf "$lists_lock"
  runner=()
  if [ $case = read-only ]; then
    if [ "${unprivileged[*]}" = none ]; then
      echo "skip read-only lock file: root's file access override cannot be dropped here"
      continue
    fi
    : >"$lists_lock"
    chmod 0444 "$lists_lock"
    runner=("${unprivileged[@]}")
    text="Could not open lock file $lists_lock - open (13: Permission denied)"
  else
    mkdir "$lists_lock"
    text="Could not open lock file $lists_lock - open (21: Is a directory)"
  fi
  start_install 30 "${runner[@]}"
  finish_install
  if [ $rc -ne 0 ] && [ $took -lt 30 ] && grep -qF "$text" "$scratch/out" &&
     ! grep -q "waiting for it" "$scratch/out" && ! grep -q "gave up" "$scratch/out"; then
    echo "ok $case lock file: apt's error at once"
  else
    fail "$case lock file: exit $rc after ${took} s"; cat "$scratch/out"
  fi
done
rm -rf "$lists_lock"
exit $status
