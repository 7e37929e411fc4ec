#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test: native unit and loopback tests,
# keyring and window tests (each starts its own dbus-run-session / xvfb-run), page tests,
# fuzzing, the install and package checks and the C++ formatting check. Then the native tests
# again under AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/) and the run-time and
# stream tests under ThreadSanitizer (build-tsan/). CI runs exactly this command.
# Run it as your own user: only the package installer uses sudo. Arguments go to ctest.
# CMAKE_BUILD_PARALLEL_LEVEL sets the build jobs (default: one per core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" -DOSSIVANE_WERROR=ON
(cd "$root/build" && ctest --output-on-failure -j"$(nproc)" "$@")
"$root/scripts/sanitize.sh" address
"$root/scripts/sanitize.sh" thread
