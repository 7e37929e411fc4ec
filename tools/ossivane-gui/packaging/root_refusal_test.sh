#!/usr/bin/env bash
# run.sh and try-local.sh refuse root before they install or build anything, and name the
# override; with OSSIVANE_ALLOW_ROOT=1 they go on. Root is seen through a stand-in `id`; the
# tools they would go on to use are stand-ins that note being called.
#   root_refusal_test.sh SCRIPTS_DIR
set -euo pipefail
scripts=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin"
printf '#!/bin/sh\necho 0\n' >"$scratch/bin/id"
for tool in cmake sudo apt-get dpkg-query npm node; do
  printf '#!/bin/sh\necho %s >>"%s/called"\nexit 1\n' "$tool" "$scratch" >"$scratch/bin/$tool"
done
chmod +x "$scratch/bin"/*

status=0
for script in run.sh try-local.sh; do
  for allow in "" 1; do
    rm -f "$scratch/called"
    set +e
    env -u OSSIVANE_NATIVE_DIR PATH="$scratch/bin:$PATH" OSSIVANE_ALLOW_ROOT=$allow \
      timeout 60 "$scripts/$script" >"$scratch/out" 2>&1
    rc=$?
    set -e
    if [ -z "$allow" ]; then
      if [ $rc -eq 1 ] && [ ! -e "$scratch/called" ] && grep -q "OSSIVANE_ALLOW_ROOT=1" "$scratch/out"; then
        echo "ok $script refuses root before anything else and names the override"
      else
        echo "FAIL $script as root: exit $rc, called: $(cat "$scratch/called" 2>/dev/null)"
        cat "$scratch/out"; status=1
      fi
    elif [ -e "$scratch/called" ]; then
      echo "ok $script with OSSIVANE_ALLOW_ROOT=1 goes on ($(head -1 "$scratch/called") called)"
    else
      echo "FAIL $script with OSSIVANE_ALLOW_ROOT=1 stopped first: exit $rc"; cat "$scratch/out"; status=1
    fi
  done
done
exit $status
