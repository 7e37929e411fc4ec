#!/usr/bin/env bash
# Figures of the whole program against the local market server, beside the floor program (a bare
# web view with a tiny page of its own) measured the same way in the same run; not run by CI in
# full. Each runs in its own X server and session bus, in throwaway home folders.
#   run_e2e_bench.sh PROGRAM FLOOR SERVER [full|quick|memory|idle|rows|flood|startup [RUNS]]
#     PROGRAM  build/tools/ossivane-gui/native/ossivane_gui_e2e
#     FLOOR    build/tools/ossivane-gui/native/ossivane_bench_floor
#     SERVER   build/tools/ossivane-gui/native/ossivane-market-server
# "quick" takes every figure with tiny sizes: a check that the benchmark itself runs; "memory" takes
# only the memory figures, at full size; "idle" start-up and a settled idle alone (CPU and context
# switches of each process); "rows" only the send-to-row and burst figures, full size; "flood" only
# the 20,000/s flood, full size; "startup" the start-up figure and its trace alone, RUNS times (5)
# for each in turn, with the medians.
set -euo pipefail
program=$1
floor=$2
server=$3
size=${4:-full}
# Far above what a run takes on a loaded machine (each figure has bounds of its own): a quick run
# took about 95 s beside 12 busy loops on 8 cores.
bound=$([ "$size" = quick ] || [ "$size" = idle ] || [ "$size" = startup ] && echo 300 || echo 3600)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch" 2>/dev/null || true' EXIT

# Runs "$@" in a fresh X server, session bus, unlocked keyring and home.
isolated() {
  local home
  home=$(mktemp -d -p "$scratch")
  mkdir -p "$home/home" "$home/config" "$home/data" "$home/cache" "$home/server"
  mkdir -m 700 "$home/runtime"
  timeout -k 10 "$bound" env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS \
    HOME="$home/home" \
    XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
    XDG_RUNTIME_DIR="$home/runtime" \
    xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- sh -c '
      printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null
      exec "$@"' sh "$@"
}

# Prints the figure lines; the whole output only when the run failed.
run() {
  local name=$1 out
  shift
  out=$scratch/$name.txt
  if isolated "$@" >"$out" 2>&1; then
    grep -E '^(bench|FAIL)' "$out"
    # A figure that could not be taken (a script error, a count not reached) fails the run.
    if grep -qE '^bench.*(error: |NOT )' "$out"; then status=1; fi
  else
    echo "FAIL $name ended with an error:"; cat "$out"; status=1
  fi
}

status=0
echo "load before: $(uptime)"
if [ "$size" = startup ]; then
  runs=${5:-5}
  for i in $(seq "$runs"); do
    run floor "$floor" "$server" startup software
    run program "$program" bench "$server" "$scratch" startup
    run floor-gl "$floor" "$server" startup default
    echo "load after round $i: $(uptime)"
  done | tee "$scratch/startup.txt"
  for name in floor program floor-gl; do
    printf 'median start-up to first paint, %s: ' "$name"
    sed -n "s/^bench $name *start-up to first paint: \([0-9]*\) ms/\1/p" "$scratch/startup.txt" |
      sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "none"; else
        printf "%d ms (%d runs)\n", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2, NR }'
  done
  if grep -q '^FAIL' "$scratch/startup.txt"; then status=1; fi
  exit $status
fi
# The floor draws as the program does (software); floor-gl with the engine's own choice (GL).
run floor "$floor" "$server" "$size" software
echo "load between: $(uptime)"
run program "$program" bench "$server" "$scratch" "$size"
echo "load between: $(uptime)"
run floor-gl "$floor" "$server" "$size" default
echo "load after: $(uptime)"
exit $status
