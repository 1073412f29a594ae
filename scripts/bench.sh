#!/usr/bin/env bash
# Builds the benchmarks (Release, no sanitizers) and runs them. Arguments go to each benchmark.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"

tavik_ensure_packages

# TAVIK_CAPTURE_LOAD_ONLY=1 measures the capture load alone, TAVIK_IDLE_ONLY=1 the idle start
# screen alone, TAVIK_FAULT_MEETING_ONLY=1 runs the meeting under faults alone, TAVIK_DOWNLOAD_ONLY=1
# the downloads beside curl alone.
build="$TAVIK_ROOT/build/bench"
cmake -S "$TAVIK_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVIK_BUILD_TESTS=OFF
cmake --build "$build" -j"$(tavik_jobs)"

if [ -z "${TAVIK_CAPTURE_LOAD_ONLY:-}" ] && [ -z "${TAVIK_IDLE_ONLY:-}" ] && [ -z "${TAVIK_FAULT_MEETING_ONLY:-}" ] &&
   [ -z "${TAVIK_DOWNLOAD_ONLY:-}" ]; then
  for bench in "$build"/bench/tavik_*_bench; do
    "$bench" "$@"
  done
fi

# Downloads beside curl and sha256sum: a file of TAVIK_DOWNLOAD_MIB (default 1024) over loopback,
# its streamed SHA-256, and the longest main-thread stall of both. TAVIK_DOWNLOAD_ONLY=1 runs it alone.
if [ -z "${TAVIK_CAPTURE_LOAD_ONLY:-}" ] && [ -z "${TAVIK_IDLE_ONLY:-}" ] && [ -z "${TAVIK_FAULT_MEETING_ONLY:-}" ]; then
  "$build/bench/tavik_download_compare" "${TAVIK_DOWNLOAD_MIB:-1024}"
  # Verifying and staging an update package of TAVIK_UPDATE_MIB (default 100) beside sha256sum and
  # bsdtar -x of the same archive.
  "$build/bench/tavik_update_stage_compare" "${TAVIK_UPDATE_MIB:-100}"
  # The update check over loopback beside curl of the same manifest.
  "$build/bench/tavik_update_check_compare"
  if [ -n "${TAVIK_DOWNLOAD_ONLY:-}" ]; then exit 0; fi
fi

# The measurements of load below run with the test services: a sound server and a key store.
source "$TAVIK_ROOT/scripts/services.sh"
trap tavik_stop_test_services EXIT
tavik_start_test_services "$build"
if [ -n "${TAVIK_TEST_PULSE_ERROR:-}" ]; then
  echo "tavik: load not measured: $TAVIK_TEST_PULSE_ERROR" >&2
  exit 1
fi

# The start screen at rest: tavik on a private X server with the stand-in backend, while nothing
# plays; the share of one core that it uses once started, read from /proc.
tavik_bench_idle() {
  local log="$HOME/standin-backend.log" url="" standin
  "$build/tools/standin-backend/tavik-standin-backend" --port 0 >"$log" 2>&1 &
  standin=$!
  for _ in $(seq 100); do
    url=$(grep -o 'http://127\.0\.0\.1:[0-9]*' "$log" || true)
    [ -n "$url" ] && break
    sleep 0.1
  done
  if [ -z "$url" ]; then
    echo "tavik: idle start screen not measured: the stand-in backend did not start (see $log)" >&2
    tavik_stop_process "$standin"
    return 1
  fi
  mkdir -p "$XDG_CONFIG_HOME/tavik"
  printf '[General]\nbackend.serverURL=%s\nbackend.networkRoute=direct\n' "$url" >"$XDG_CONFIG_HOME/tavik/tavik.conf"
  local status=0
  xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
    source "$1/scripts/lib/process.sh"
    "$2/src/app/tavik" >"$HOME/idle-tavik.log" 2>&1 &
    tavik=$!
    ticks() { local stat; stat=$(cat "/proc/$tavik/stat") || exit 1; stat=${stat##*) }; set -- $stat; echo $((${12} + ${13})); }
    sleep "$3"
    before=$(ticks)
    start=$(date +%s.%N)
    sleep "$4"
    after=$(ticks)
    if [ -z "$before" ] || [ -z "$after" ]; then
      echo "tavik: idle start screen not measured: tavik ended early (see $HOME/idle-tavik.log)" >&2
      exit 1
    fi
    wall=$(echo "$(date +%s.%N) - $start" | bc -l)
    tavik_stop_process "$tavik" tavik
    echo "$before $after $wall $(getconf CLK_TCK)" | awk "{ cpu = (\$2 - \$1) / \$4;
      printf \"idle start screen for %.1f s: cpu %.2f s = %.2f %% of one core\\n\", \$3, cpu, 100 * cpu / \$3 }"
  ' _ "$TAVIK_ROOT" "$build" "${TAVIK_IDLE_SETTLE_SECONDS:-15}" "${TAVIK_IDLE_SECONDS:-60}" || status=$?
  tavik_stop_process "$standin"
  return "$status"
}

if [ -z "${TAVIK_CAPTURE_LOAD_ONLY:-}" ] && [ -z "${TAVIK_FAULT_MEETING_ONLY:-}" ]; then
  tavik_bench_idle
  if [ -n "${TAVIK_IDLE_ONLY:-}" ]; then exit 0; fi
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
