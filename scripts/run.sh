#!/usr/bin/env bash
# Builds the program (not its tests) and starts it. Run it as your own user: the package
# installer asks for sudo, the program itself never runs as root.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/refuse-root.sh"
"$root/scripts/build.sh" --program
exec "$root/build/tools/ossivane-gui/native/ossivane-gui" "$@"
