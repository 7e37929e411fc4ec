#!/usr/bin/env bash
# Builds the program (not its tests) and starts it. Run it as your own user: the package
# installer asks for sudo, the program itself never runs as root.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" --program
if [ "$(id -u)" -eq 0 ] && [ "${OSSIVANE_ALLOW_ROOT:-}" != 1 ]; then
  echo "run.sh: not starting the program as root; run it as your own user" >&2
  exit 1
fi
exec "$root/build/tools/ossivane-gui/native/ossivane-gui" "$@"
