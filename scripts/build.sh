#!/usr/bin/env bash
# Installs what is missing, then configures and builds into build/.
#   scripts/build.sh [-D...]               everything: the program, its tests, benchmarks and checks
#   scripts/build.sh --program [-D...]     the program alone (no test frameworks installed or built)
#   scripts/build.sh --try-local [-D...]   the program and the local market server (try-local.sh)
# Further arguments are CMake settings (scripts/test.sh adds -DOSSIVANE_WERROR=ON).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
case "${1:-}" in
  --program) targets=(ossivane-gui); deps=(); shift ;;
  --try-local) targets=(ossivane-gui ossivane-market-server); deps=(--try-local); shift ;;
  *) targets=() ;;
esac
if [ ${#targets[@]} -gt 0 ]; then
  "$root/scripts/install-deps.sh" "${deps[@]}"
  # A build folder that already builds the tests keeps doing so; the named targets are all we build.
  tests=OFF
  if grep -q '^OSSIVANE_BUILD_TESTS:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then tests=ON; fi
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSSIVANE_BUILD_TESTS=$tests "$@" >/dev/null
  cmake --build "$build" -j"$jobs" --target "${targets[@]}"
else
  "$root/scripts/install-deps.sh" --tests
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSSIVANE_BUILD_TESTS=ON "$@" >/dev/null
  cmake --build "$build" -j"$jobs"
fi
