#!/usr/bin/env bash
# scripts/try-local.sh keeps the user's own folders out of the try: the program it starts sees
# config, data, cache and runtime folders of its own (the web view keeps its data and cache
# there), all removed when it ends, and a settings file pointing at the local server.
set -euo pipefail
script=$1
native=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/user/config" "$scratch/user/data" "$scratch/user/cache"
# In place of the program: notes what it was given.
cat >"$scratch/program" <<'STUB'
#!/bin/sh
env | grep '^XDG_' >"$SEEN/env"
cp "$XDG_CONFIG_HOME/ossivane-gui/settings.json" "$SEEN/settings.json"
STUB
chmod +x "$scratch/program"
# Root is allowed: CI runs as root.
SEEN=$scratch OSSIVANE_ALLOW_ROOT=1 OSSIVANE_NATIVE_DIR=$native OSSIVANE_TRY_PROGRAM=$scratch/program \
  XDG_CONFIG_HOME=$scratch/user/config XDG_DATA_HOME=$scratch/user/data \
  XDG_CACHE_HOME=$scratch/user/cache timeout 120 "$script" >"$scratch/output"

status=0
try_dir=
for name in XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR; do
  value=$(sed -n "s/^$name=//p" "$scratch/env")
  dir=$(dirname "$value")
  if [ -z "$value" ] || [[ $value == "$scratch/user"* ]]; then
    echo "FAIL $name is the user's own: '$value'"; status=1
  elif [ -n "$try_dir" ] && [ "$dir" != "$try_dir" ]; then
    echo "FAIL $name is outside the try's folder $try_dir: $value"; status=1
  elif [ -e "$value" ]; then
    echo "FAIL $name is left behind: $value"; status=1
  else
    echo "ok $name is the try's own and removed at the end"
    try_dir=$dir
  fi
done
origin=$(sed -n 's/^local market server: //p' "$scratch/output")
if [ -n "$origin" ] && grep -q "\"api_url\": \"$origin\"" "$scratch/settings.json"; then
  echo "ok the settings point at the local server"
else
  echo "FAIL the settings do not point at the local server '$origin'"; status=1
fi
exit $status
