#!/usr/bin/env bash
# Builds everything and runs every test: native unit and loopback tests, keyring and
# window tests (each starts its own dbus-run-session / xvfb-run), page tests and fuzzing.
# Run it as your own user: only the package installer uses sudo.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh"
cd "$root/build"
ctest --output-on-failure -j"$(nproc)" "$@"
