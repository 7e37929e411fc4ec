#!/usr/bin/env bash
# Builds the native test programs with sanitizers in a build folder of their own and runs them:
#   scripts/sanitize.sh address   AddressSanitizer + UndefinedBehaviorSanitizer, the native unit
#                                 and loopback tests (build-asan/)
#   scripts/sanitize.sh thread    ThreadSanitizer, the run-time, queue and stream tests, whose
#                                 state is shared across threads (build-tsan/)
# The first report ends the run with a failure. Called by scripts/test.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-}
core=tools/ossivane-core/ossivane_core_tests
gui=tools/ossivane-gui/native/ossivane_gui_tests
host=tools/ossivane-gui/native/ossivane_host_tests
case "$kind" in
  address)
    build=$root/build-asan
    sanitize=address,undefined
    # program | gtest filter
    runs=("$core|*" "$gui|*" "$host|*")
    ;;
  thread)
    build=$root/build-tsan
    sanitize=thread
    runs=("$core|Channel.*:Notify.*:Watch.*:FirstReady.*:Task.*:WsConnection.*:WsConsumer.*:QuicConsumer.*:QuicTransport.*:JsonReader.ZoneReadAgain*"
          "$gui|AlertSupervisor.*:AlertCacheWriter.*:Reconnect.*:UpdateSettings.*:RestClient.*:Streams/StreamConsumer.*"
          "$host|MainQueue.*")
    ;;
  *) echo "usage: $0 address|thread" >&2; exit 2 ;;
esac

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSSIVANE_BUILD_TESTS=ON \
  -DOSSIVANE_SANITIZE=$sanitize >/dev/null
targets=()
for run in "${runs[@]}"; do targets+=("$(basename "${run%%|*}")"); done
cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target "${targets[@]}"

export ASAN_OPTIONS=halt_on_error=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan-suppressions.txt
status=0
for run in "${runs[@]}"; do
  program=${run%%|*}
  filter=${run#*|}
  echo "== $kind: $program --gtest_filter=$filter"
  # A bound per program: a deadlock under the sanitizer fails instead of hanging CI.
  if ! (cd "$build" && timeout 1200 "./$program" --gtest_filter="$filter" --gtest_brief=1); then
    echo "FAIL $kind: $program"
    status=1
  fi
done
exit $status
