#!/usr/bin/env bash
# Builds the benchmarks (Release, no sanitizers) and runs them. Arguments go to each benchmark.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"

tavik_ensure_packages

build="$TAVIK_ROOT/build/bench"
cmake -S "$TAVIK_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVIK_BUILD_TESTS=OFF
cmake --build "$build" -j"$(tavik_jobs)"

# TAVIK_CAPTURE_LOAD_ONLY=1 measures the capture load alone.
if [ -z "${TAVIK_CAPTURE_LOAD_ONLY:-}" ]; then
  for bench in "$build"/bench/tavik_*_bench; do
    "$bench" "$@"
  done
fi

# Both captures together on a real sound server: the share of one CPU core they use.
source "$TAVIK_ROOT/scripts/services.sh"
trap tavik_stop_test_services EXIT
tavik_start_test_services "$build"
if [ -n "${TAVIK_TEST_PULSE_ERROR:-}" ]; then
  echo "tavik: capture load not measured: $TAVIK_TEST_PULSE_ERROR" >&2
  exit 1
fi
sox -n -t raw -r 16000 -c 1 -b 16 -e signed - synth 3600 sine 440 vol 0.3 2>/dev/null |
  pacat --playback --device=meeting --client-name="Load Client" --format=s16le --rate=16000 \
    --channels=1 --latency-msec=50 &
player=$!
sleep 1
"$build/bench/tavik_capture_load" "$player" "${TAVIK_CAPTURE_LOAD_SECONDS:-60}"
kill "$player" 2>/dev/null || true
