#!/usr/bin/env bash
# Builds the benchmarks (Release, no sanitizers) and runs them. Arguments go to each benchmark.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"

tavik_ensure_packages

# TAVIK_CAPTURE_LOAD_ONLY=1 measures the capture load alone; TAVIK_FAULT_MEETING_ONLY=1 runs the
# meeting under faults alone.
build="$TAVIK_ROOT/build/bench"
if [ -z "${TAVIK_FAULT_MEETING_ONLY:-}" ]; then
  cmake -S "$TAVIK_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVIK_BUILD_TESTS=OFF
  cmake --build "$build" -j"$(tavik_jobs)"
fi
mkdir -p "$build"

if [ -z "${TAVIK_CAPTURE_LOAD_ONLY:-}" ] && [ -z "${TAVIK_FAULT_MEETING_ONLY:-}" ]; then
  for bench in "$build"/bench/tavik_*_bench; do
    "$bench" "$@"
  done
fi

source "$TAVIK_ROOT/scripts/services.sh"
trap tavik_stop_test_services EXIT
tavik_start_test_services "$build"
if [ -n "${TAVIK_TEST_PULSE_ERROR:-}" ]; then
  echo "tavik: capture load and meeting not measured: $TAVIK_TEST_PULSE_ERROR" >&2
  exit 1
fi

# Both captures together on a real sound server: the share of one CPU core they use.
if [ -z "${TAVIK_FAULT_MEETING_ONLY:-}" ]; then
  sox -n -t raw -r 16000 -c 1 -b 16 -e signed - synth 3600 sine 440 vol 0.3 2>/dev/null |
    pacat --playback --device=meeting --client-name="Load Client" --format=s16le --rate=16000 \
      --channels=1 --latency-msec=50 &
  player=$!
  sleep 1
  "$build/bench/tavik_capture_load" "$player" "${TAVIK_CAPTURE_LOAD_SECONDS:-60}"
  kill "$player" 2>/dev/null || true
fi
[ -n "${TAVIK_CAPTURE_LOAD_ONLY:-}" ] && exit 0

# A whole meeting of the view-model under the stand-in's fault schedule, 10 minutes unless
# TAVIK_FAULT_MEETING_SECONDS says otherwise: the integration test's program, built without
# sanitizers. It prints chunks cut, archived, duplicates, reconnects, the longest time from a drop
# to the next acknowledgement, its CPU share and its resident memory at minute 1 and at the end.
meeting_build="$TAVIK_ROOT/build/bench-meeting"
cmake -S "$TAVIK_ROOT" -B "$meeting_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVIK_BUILD_BENCH=OFF
cmake --build "$meeting_build" -j"$(tavik_jobs)" --target tavik_meeting_fault_tests tavik-standin-backend
meeting_log="$meeting_build/meeting-under-faults.log"
echo "tavik: a ${TAVIK_FAULT_MEETING_SECONDS:-600}-second meeting under faults (its log: $meeting_log)"
QT_QPA_PLATFORM=offscreen TAVIK_FAULT_MEETING_SECONDS="${TAVIK_FAULT_MEETING_SECONDS:-600}" \
  "$meeting_build/tests/integration/tavik_meeting_fault_tests" 2>"$meeting_log"
