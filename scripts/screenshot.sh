#!/usr/bin/env bash
# Starts the run command on a private X server (Xvfb) and saves a screenshot of its screen.
#   bash scripts/screenshot.sh [out.png]    (default: build/release/tavik-screenshot.png)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"

tavik_ensure_packages
build="$TAVIK_ROOT/build/release"
out=$(realpath -m "${1:-$build/tavik-screenshot.png}")
mkdir -p "$(dirname "$out")"

# Build first, so that the wait below covers only the start of the window.
cmake -S "$TAVIK_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTAVIK_BUILD_TESTS=OFF -DTAVIK_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(tavik_jobs)" --target tavik tavik-standin-backend >/dev/null

xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  bash "$1/scripts/run.sh" &
  run=$!
  # The run command may first start services that the machine lacks.
  tavik=""
  for _ in $(seq 120); do
    tavik=$(pgrep -P "$run" -x tavik || true)
    [ -n "$tavik" ] && break
    kill -0 "$run" 2>/dev/null || break
    sleep 0.5
  done
  sleep 5
  import -window root "$2"
  # Closing tavik ends the run command, which stops what it started.
  kill "${tavik:-$run}" 2>/dev/null
  wait "$run" || true
' _ "$TAVIK_ROOT" "$out"
echo "tavik: screenshot saved to $out"
