#!/usr/bin/env bash
# install-deps.sh waits while another apt run holds the package manager's locks, naming the holder
# once as the wait starts, goes on once they are free, and gives up after its bound with a message
# that says why, apt's text not repeated; a lock let go between apt's attempt and the script's look
# is tried again at once, a few times in a row, however often holders in turn do so; a lock file
# that apt cannot use while nobody holds it fails at once with apt's own text. apt-get runs for
# real against a scratch package database, lists and sources (DPKG_ADMINDIR, APT_CONFIG), so every
# package looks missing and the machine's own database and locks are never touched.
#   apt_lock_test.sh INSTALL_DEPS
set -euo pipefail
script=$1
scratch=$(mktemp -d)
holder=
trap '[ -z "$holder" ] || kill "$holder" 2>/dev/null || true
      [ ! -f "$scratch/kept" ] || kill "$(cat "$scratch/kept")" 2>/dev/null || true
      rm -rf "$scratch"' EXIT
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
all_locks=("$scratch/lists/lock" "$scratch/dpkg/lock-frontend" "$scratch/dpkg/lock")

# Holds the locks named after the seconds the way apt does (fcntl, not flock), says "held" once it
# has them, and lets go after those seconds or as soon as whoever started it (or the process
# HOLD_FOR names) is gone. With HOLD_WAIT set it waits for locks another process holds.
cat >"$scratch/hold.pl" <<'PERL'
use Fcntl;
my ($seconds, @paths) = @ARGV;
my $how = $ENV{HOLD_WAIT} ? F_SETLKW : F_SETLK;
my @held;
for my $p (@paths) {
  open(my $f, ">>", $p) or die "$p: $!";
  fcntl($f, $how, pack("s s x4 q q l x4", F_WRLCK, SEEK_SET, 0, 0, 0)) or die "lock $p: $!";
  push @held, $f;
}
my $parent = getppid();
my $watched = $ENV{HOLD_FOR};
$| = 1;
print "held\n";
for (1 .. $seconds) {
  last if $watched ? !kill(0, $watched) : getppid() != $parent;
  sleep 1;
}
PERL

# apt-get on the script's PATH, noting each attempt in $scratch/attempts. While $scratch/race reads
# "SUBCOMMAND N", the next N attempts at that subcommand run while another process holds apt's
# locks, and that process lets go as soon as apt-get has failed: by the time install-deps.sh looks,
# nobody holds them. Each racing holder's process id goes to $scratch/raced. While $scratch/slow
# reads "SUBCOMMAND SECONDS", the next attempt at that subcommand first waits that long, as apt may
# on a busy machine. While $scratch/turns reads "SUBCOMMAND N", N holders in turn each hold the
# locks over two attempts at that subcommand: the first meets the holder and leaves it holding, so
# install-deps.sh sees it; the second meets it too, and it lets go as soon as apt-get has failed.
# Each holder's process id goes to $scratch/released as it lets go.
{
  echo '#!/usr/bin/env bash'
  printf 'scratch=%q real=%q test=%q\n' "$scratch" "$(command -v apt-get)" "$$"
  cat <<'WRAP'
all_locks=("$scratch/lists/lock" "$scratch/dpkg/lock-frontend" "$scratch/dpkg/lock")
# Starts a holder of all the locks that notes "held" in the file $1 once it has them; $! is its id.
# A second argument names the process whose end lets it go, in place of this one.
take_locks() {
  rm -f "$1"
  HOLD_FOR=${2:-} perl "$scratch/hold.pl" 60 "${all_locks[@]}" >"$1" &
  for _ in $(seq 100); do grep -q held "$1" 2>/dev/null && return; sleep 0.1; done
  echo "the holder could not take the locks" >&2
  kill $!
  exit 99
}
echo "$*" >>"$scratch/attempts"
if [ -f "$scratch/slow" ]; then
  read -r sub pause <"$scratch/slow"
  for arg; do
    if [ "$arg" = "$sub" ]; then rm -f "$scratch/slow"; sleep "$pause"; break; fi
  done
fi
if [ -f "$scratch/turns" ]; then
  read -r sub left <"$scratch/turns"
  for arg; do
    [ "$arg" = "$sub" ] || continue
    if [ -f "$scratch/kept" ]; then
      status=0
      "$real" "$@" || status=$?
      kept=$(cat "$scratch/kept")
      kill "$kept" 2>/dev/null
      # It is no child of this process: gone once the locks can be taken.
      if ! HOLD_WAIT=1 timeout 30 perl "$scratch/hold.pl" 0 "${all_locks[@]}" >/dev/null; then
        echo "the holder $kept did not let go" >&2
        exit 99
      fi
      rm -f "$scratch/kept"
      echo "$kept" >>"$scratch/released"
      exit $status
    fi
    if [ "$left" -gt 0 ]; then
      echo "$sub $((left - 1))" >"$scratch/turns"
      take_locks "$scratch/kept-held" "$test"
      echo $! >"$scratch/kept"
      exec "$real" "$@"
    fi
  done
fi
race=no
if [ -f "$scratch/race" ]; then
  read -r sub left <"$scratch/race"
  for arg; do [ "$arg" = "$sub" ] && [ "$left" -gt 0 ] && race=yes; done
fi
[ $race = yes ] || exec "$real" "$@"
echo "$sub $((left - 1))" >"$scratch/race"
take_locks "$scratch/race-held"
racer=$!
status=0
"$real" "$@" || status=$?
kill $racer
wait $racer
echo $racer >>"$scratch/raced"
exit $status
WRAP
} >"$scratch/bin/apt-get"
chmod +x "$scratch/bin/apt-get"

# Holds apt's locks in another process for $1 seconds: those named after it, or all of them.
hold_locks() {
  local seconds=$1
  shift
  [ $# -gt 0 ] || set -- "${all_locks[@]}"
  rm -f "$scratch/held"
  perl "$scratch/hold.pl" "$seconds" "$@" >"$scratch/held" &
  holder=$!
  for _ in $(seq 100); do grep -q held "$scratch/held" 2>/dev/null && return; sleep 0.1; done
  echo "FAIL the locks could not be taken"; exit 1
}
let_go() {
  kill "$holder" 2>/dev/null || true; wait "$holder" 2>/dev/null || true; holder=
}

# Starts install-deps.sh with a wait of $1 seconds, under the command given after it if any;
# finish_install waits for it (bounded).
start_install() {
  local wait=$1
  shift
  started=$SECONDS
  # Emptied before the job starts: its own redirection runs only once it is scheduled, and until
  # then a look at the output would read the last run's and let go of a holder too early.
  : >"$scratch/out"
  "$@" env PATH="$scratch/bin:$PATH" APT_CONFIG="$scratch/apt.conf" DPKG_ADMINDIR="$scratch/dpkg" \
    OSSIVANE_APT_WAIT="$wait" LC_ALL=C timeout 120 "$script" >"$scratch/out" 2>&1 &
  install=$!
}
finish_install() {
  rc=0
  wait "$install" || rc=$?
  took=$((SECONDS - started))
}
# Waits, at most $2 seconds, until the script's output holds this text.
await_output() {
  local until=$((SECONDS + $2))
  until grep -qF -- "$1" "$scratch/out"; do
    [ $SECONDS -lt $until ] || return 1
    sleep 0.1
  done
}
# How many lines a file the stand-in apt-get writes holds (0 when it wrote none).
lines_in() { if [ -f "$1" ]; then wc -l <"$1"; else echo 0; fi; }
# How many lines of the script's output hold this text.
count() { grep -cF -- "$1" "$scratch/out" || true; }
# The number of the first output line holding this text (0 when none does).
line_of() { grep -nF -- "$1" "$scratch/out" | head -1 | cut -d: -f1 | grep . || echo 0; }

status=0
fail() { echo "FAIL $*"; status=1; }

# The locks another apt run holds, as a case: all of apt's (`update` stops at the lists' lock), or
# dpkg's alone (`update` goes through, `install` stops). Sets the locks, apt's line naming the lock
# it fails on, apt's last line, and the subcommand that meets the lock.
lock_case() {
  case $1 in
    all)
      locks=("${all_locks[@]}")
      stopped=update
      names="Could not get lock $scratch/lists/lock"
      last="Unable to lock directory $scratch/lists/"
      ;;
    dpkg)
      locks=("$scratch/dpkg/lock-frontend" "$scratch/dpkg/lock")
      stopped=install
      names="Could not get lock $scratch/dpkg/lock-frontend"
      last="Unable to acquire the dpkg frontend lock ($scratch/dpkg/lock-frontend)"
      ;;
  esac
}

# Held past the bound: apt's text naming the holder shown once, the bound waited out, then it stops
# and says why, without apt's text again. apt's first attempt takes longer than the bound: the wait
# counts from the first sight of the holder, so the script still says it waits, and waits.
for case in all dpkg; do
  lock_case $case
  hold_locks 120 "${locks[@]}"
  named="$names. It is held by process $holder (perl)"
  echo "$stopped 6" >"$scratch/slow"
  start_install 4
  finish_install
  if [ $rc -ne 0 ] && [ $took -ge 10 ] && [ $took -lt 100 ] &&
     [ "$(count "$named")" = 1 ] && [ "$(count "$last")" = 1 ] &&
     [ "$(count "waiting for it, at most 4 s")" = 1 ] &&
     grep -q "gave up after 4 s: another package manager run still holds its lock" "$scratch/out"; then
    echo "ok $case held past the bound: named the holder once, gave up after ${took} s with the reason"
  else
    fail "$case held past the bound: exit $rc after ${took} s"; cat "$scratch/out"
  fi
  let_go
done

# Released while it waits: the holder is named once, before the script says it waits, and it goes
# on to install once the locks are free (which then finds no such package here).
for case in all dpkg; do
  lock_case $case
  hold_locks 120 "${locks[@]}"
  named="$names. It is held by process $holder (perl)"
  start_install 90
  await_output "waiting for it" 60 || true
  waiting=$(line_of "waiting for it")
  at_start=$(count "$named")
  named_at=$(line_of "$named")
  let_go
  finish_install
  if [ "$waiting" -gt 0 ] && [ "$at_start" = 1 ] && [ "$named_at" -lt "$waiting" ] &&
     [ $rc -ne 0 ] && [ "$(count "$named")" = 1 ] && ! grep -q "gave up" "$scratch/out" &&
     grep -q "Unable to locate package" "$scratch/out"; then
    echo "ok $case released while it waits: named the holder once as the wait started, went on after ${took} s"
  else
    fail "$case released while it waits: exit $rc after ${took} s, waiting line $waiting," \
      "holder named $at_start times by then, first on line $named_at"
    cat "$scratch/out"
  fi
done

# Let go between apt's failed attempt and the script's look: tried again at once, with no wait and
# no word of it; when that keeps happening, it stops after a few attempts with apt's text, once.
# Each case: the subcommand whose attempts race, how many of them, and the outcome.
for race in "update 1 goes-on" "install 1 goes-on" "update 20 stops"; do
  read -r sub times outcome <<<"$race"
  echo "$sub $times" >"$scratch/race"
  rm -f "$scratch/raced"
  start_install 90
  finish_install
  raced=$(lines_in "$scratch/raced")
  read -r _ left <"$scratch/race"
  racer=$(tail -1 "$scratch/raced" 2>/dev/null || true)
  ok=no
  case $outcome in
    goes-on)
      [ "$raced" = 1 ] && [ $rc -ne 0 ] && grep -q "Unable to locate package" "$scratch/out" &&
        [ "$(count "Could not get lock")" = 0 ] && ok=yes ;;
    stops)
      [ "$raced" -ge 2 ] && [ "$left" -gt 0 ] && [ $rc -ne 0 ] &&
        [ "$(count "Could not get lock $scratch/lists/lock. It is held by process $racer (perl)")" = 1 ] &&
        [ "$(count "Could not get lock")" = 1 ] && ! grep -q "Unable to locate package" "$scratch/out" &&
        ok=yes ;;
  esac
  if [ $ok = yes ] && ! grep -q "waiting for it" "$scratch/out" && ! grep -q "gave up" "$scratch/out"; then
    echo "ok $sub, lock let go before the look on $times attempt(s): $outcome, $raced raced"
  else
    fail "$sub, lock let go before the look on $times attempt(s): exit $rc after ${took} s," \
      "$raced raced, $left left"
    cat "$scratch/out"
  fi
done
rm -f "$scratch/race"

# Holders in turn, each seen holding the locks and then let go between apt's attempt and the look,
# more often than the script tries again at once in a row: each sight of a holder starts that count
# again, so the script goes on after the last, having named the first holder once.
echo "update 4" >"$scratch/turns"
rm -f "$scratch/released"
start_install 90
finish_install
released=$(lines_in "$scratch/released")
first=$(head -1 "$scratch/released" 2>/dev/null || true)
if [ "$released" = 4 ] && [ $rc -ne 0 ] && grep -q "Unable to locate package" "$scratch/out" &&
   [ "$(count "Could not get lock $scratch/lists/lock. It is held by process $first (perl)")" = 1 ] &&
   [ "$(count "Could not get lock")" = 1 ] && [ "$(count "waiting for it")" = 1 ] &&
   ! grep -q "gave up" "$scratch/out"; then
  echo "ok holders in turn, each seen, then let go before the look: went on after ${took} s"
else
  fail "holders in turn: exit $rc after ${took} s, $released let go"; cat "$scratch/out"
fi
rm -f "$scratch/turns"

# A lock file apt cannot use while nobody holds it: apt's own error at once, not tried again. Root
# opens a read-only file all the same, so as root that case runs without the file access override.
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
  rm -f "$scratch/attempts"
  start_install 30 "${runner[@]}"
  finish_install
  attempts=$(lines_in "$scratch/attempts")
  if [ $rc -ne 0 ] && [ $took -lt 30 ] && [ "$attempts" = 1 ] && [ "$(count "$text")" = 1 ] &&
     ! grep -q "waiting for it" "$scratch/out" && ! grep -q "gave up" "$scratch/out"; then
    echo "ok $case lock file: apt's error at once"
  else
    fail "$case lock file: exit $rc after ${took} s and $attempts attempts"; cat "$scratch/out"
  fi
done
rm -rf "$lists_lock"
exit $status
