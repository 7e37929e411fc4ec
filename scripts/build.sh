#!/usr/bin/env bash
# Installs what is missing, then configures and builds into build/.
#   scripts/build.sh             everything: the program, its tests, benchmarks and checks
#   scripts/build.sh --program   the program alone (no test frameworks installed or built)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
if [ "${1:-}" = --program ]; then
  "$root/scripts/install-deps.sh"
  # A build folder that already builds the tests keeps doing so; the program is all we build.
  tests=OFF
  if grep -q '^OSSIVANE_BUILD_TESTS:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then tests=ON; fi
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSSIVANE_BUILD_TESTS=$tests >/dev/null
  cmake --build "$build" -j"$(nproc)" --target ossivane-gui
else
  "$root/scripts/install-deps.sh" --tests
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSSIVANE_BUILD_TESTS=ON >/dev/null
  cmake --build "$build" -j"$(nproc)"
fi
