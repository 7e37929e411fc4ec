#!/usr/bin/env bash
# The market server ends with the process that started it: a parent killed without warning
# leaves no server behind, and a server whose parent was gone before it could watch it ends at
# once.
set -euo pipefail
server=$1
scratch=$(mktemp -d)
leftover=
cleanup() {
  [ -n "$leftover" ] && kill -9 "$leftover" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# Running: present and not a zombie waiting for its new parent to reap it.
running() { [ -e "/proc/$1" ] && ! grep -q ') Z ' "/proc/$1/stat" 2>/dev/null; }

# The parent: a shell that starts the server and then waits in its own place.
sh -c '"$1" --port 0 >"$2/listening" & echo $! >"$2/pid"; exec sleep 600' sh "$server" "$scratch" &
parent=$!
end=$((SECONDS + 60))
until grep -q '^listening on ' "$scratch/listening" 2>/dev/null; do
  if [ $SECONDS -ge $end ]; then echo "FAIL the server did not start"; kill -9 $parent; exit 1; fi
  sleep 0.1
done
leftover=$(cat "$scratch/pid")
kill -9 $parent
end=$((SECONDS + 30))
while running "$leftover"; do
  if [ $SECONDS -ge $end ]; then echo "FAIL the server outlived its killed parent"; exit 1; fi
  sleep 0.1
done
echo "ok the server ended with its killed parent"

# A parent that is not ours any more (here: one we never had) ends the server before it listens.
if ! out=$(timeout 30 "$server" --port 0 --parent-pid 1); then
  echo "FAIL the server with a gone parent did not end by itself"; exit 1
fi
if [ -n "$out" ]; then echo "FAIL the server with a gone parent went on: $out"; exit 1; fi
echo "ok the server whose parent was already gone ended at once"
