#!/usr/bin/env bash
# Builds tavik with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
# Every stage runs even when an earlier one failed; the run ends with one line per stage and exits
# non-zero when any failed.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
source "$TAVIK_ROOT/scripts/services.sh"
source "$TAVIK_ROOT/scripts/lib/x11.sh"
source "$TAVIK_ROOT/scripts/lib/wayland.sh"
source "$TAVIK_ROOT/scripts/lib/failures.sh"

tavik_ensure_packages || exit 1

build="$TAVIK_ROOT/build/test"
summary=()
failed=0
# stage <name> <command …>: runs the command, timed, and notes how it ended.
stage() {
  local name=$1 start rc
  shift
  echo "==== tavik test stage: $name" >&2
  start=$(date +%s)
  "$@"
  rc=$?
  local took=$(($(date +%s) - start))
  if [ "$rc" -eq 0 ]; then
    summary+=("passed  $name (${took} s)")
  else
    summary+=("FAILED  $name (${took} s, exit $rc)")
    failed=1
  fi
  return 0
}

build_tests() {
  cmake -S "$TAVIK_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DTAVIK_SANITIZE=ON -DTAVIK_DEVELOPER_OVERRIDES=ON -DTAVIK_BUILD_BENCH=OFF "${TAVIK_UNITY[@]}" \
    "${TAVIK_SANITIZER_COMPILER[@]}" &&
    cmake --build "$build" -j"$(tavik_jobs)" &&
    # The benchmark among the tests (scripts/bench.sh runs it from a Release build), built only.
    cmake --build "$build" -j"$(tavik_jobs)" --target tavik_meeting_finish_bench
}

run_tests() {
  tavik_ctest "$build" tests -j"$(tavik_jobs)"
}

# The test programs whose code starts threads of its own (tests/CMakeLists.txt lists them: the
# capture hand-over, both captures, the meeting transport and intake, the dictation session, the
# downloads, the runtime), once more under ThreadSanitizer: a build of its own holding only those.
tsan="$TAVIK_ROOT/build/tsan"
build_tsan() {
  cmake -S "$TAVIK_ROOT" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVIK_TSAN=ON \
    -DTAVIK_BUILD_BENCH=OFF -DTAVIK_DEVELOPER_OVERRIDES=ON "${TAVIK_UNITY[@]}" "${TAVIK_SANITIZER_COMPILER[@]}" &&
    cmake --build "$tsan" -j"$(tavik_jobs)" --target tavik_tsan_tests
}

# Many tests wait on real time (a meeting, a sound server) and leave the processors idle; the
# pictures' Release build and the ThreadSanitizer build take that time, at the lowest priority, so
# that a machine with two cores spends no time on them alone. Their output goes to a log each.
# The Release build is the run command's (the same folder and configuration), with every
# benchmark program (built, not run) and what the run command's update path starts; like the
# sanitizer builds, it fails on any warning.
release="$TAVIK_ROOT/build/release"
release_targets=(tavik tavik-demo-grab tavik_benchmarks tavik-updater tavik-update-swap tavik-standin-backend
  tavik-standin-feedback tavik-standin-downloads tavik-seal)
build_release() {
  tavik_configure_release "$release" -DTAVIK_WERROR=ON -DTAVIK_BUILD_BENCH=ON &&
    cmake --build "$release" -j"$(tavik_jobs)" --target "${release_targets[@]}"
}
background=()
start_in_background() {
  local name=$1
  shift
  (
    renice -n 19 -p "$BASHPID" >/dev/null
    "$@" >"$TAVIK_ROOT/build/$name.log" 2>&1
  ) &
  background+=($!)
}
# finish_background <index> <name> <command …>: a build not yet ended when its stage comes (other
# work on the machine starves the lowest priority) is stopped and finished by <command> at normal
# priority, keeping what it compiled (for one that has just ended it finds nothing to do); a failed
# one shows its log.
finish_background() {
  local pid=${background[$1]} name=$2
  shift 2
  if kill -0 "$pid" 2>/dev/null; then
    kill_tree "$pid"
    wait "$pid" 2>/dev/null
    "$@" >>"$TAVIK_ROOT/build/$name.log" 2>&1 && return 0
  else
    wait "$pid" && return 0
  fi
  echo "tavik: the $name build failed:" >&2
  tail -n 40 "$TAVIK_ROOT/build/$name.log" >&2
  return 1
}
# finish_check <index> <name>: waits for a check started in the background; a failed one shows its log.
finish_check() {
  wait "${background[$1]}" && return 0
  echo "tavik: the $2 check failed:" >&2
  tail -n 40 "$TAVIK_ROOT/build/$2.log" >&2
  return 1
}
# Parents first, so that ninja, stopped, stops its compilers and removes their unfinished outputs.
kill_tree() {
  local child children
  children=$(pgrep -P "$1")
  kill "$1" 2>/dev/null
  for child in $children; do kill_tree "$child"; done
}
stop_background() {
  local pid
  for pid in "${background[@]}"; do kill_tree "$pid"; done
  return 0
}

take_demo_pictures() {
  finish_background 0 release build_release &&
    TAVIK_DEMO_BUILD="$release" bash "$TAVIK_ROOT/scripts/demo-shots.sh" "$build/demo-shots"
}

# Their cases with the same services as the other tests; the first race fails its case. Qt and the
# other libraries are not built with the detector: the memory they touch through the C library is
# not checked (their locks and threads still count), and scripts/tsan.supp says what else is left.
# Left to the other runs: the captures' real-time rate, measured for most of a minute per server,
# and the two installs that stream a large package, which take minutes under the detector and whose
# transfer deadline it can outlast.
run_tsan() {
  finish_background 1 tsan build_tsan &&
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1 suppressions=$TAVIK_ROOT/scripts/tsan.supp" \
      tavik_ctest "$tsan" thread-sanitizer -L '^tsan$' \
        -E '^(Servers/CaptureRate|LocalMLXRuntimeInstall\.(CancellingLeavesNothingBehind|ASecondRunSweepsNothingOfAnInstallationInProgress))' -j"$(tavik_jobs)"
}

rm -f "$build/failed-tests.txt" "$tsan/failed-tests.txt"
mkdir -p "$TAVIK_ROOT/build"
stage build build_tests
start_in_background release build_release
start_in_background tsan build_tsan
# Every header of src/ compiles on its own (a build file by file finds what a batch hides): a
# parse of each, in the background like the builds; its stage comes last.
start_in_background headers bash "$TAVIK_ROOT/scripts/check-headers.sh" "$build"
trap stop_background EXIT
# The core library stays free of user-interface and platform code, the platform layer of the
# application, of views and of the backend protocol, and every folder of the application includes
# only the folders below it in the table of docs/architecture.md.
stage layers bash "$TAVIK_ROOT/scripts/check-layers.sh" "$TAVIK_ROOT"
stage co-await bash "$TAVIK_ROOT/scripts/check-co-await.sh"
stage format bash "$TAVIK_ROOT/scripts/format.sh" --check
# The views are linted against the C++ types they use; any warning fails the run.
stage qmllint cmake --build "$build" --target all_qmllint

source "$TAVIK_ROOT/scripts/lib/pipewire.sh"
trap 'stop_background; tavik_pipewire_stop; tavik_stop_test_wayland; tavik_stop_test_x11; tavik_stop_test_services' EXIT
tavik_start_test_services "$build"
# The window tests switch to this server themselves; every other test stays offscreen.
tavik_start_test_x11 "$build"
# The Wayland tests connect to this compositor themselves.
tavik_start_test_wayland "$build"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$TAVIK_ROOT/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen
stage tests run_tests
# The sound tests once more on a private PipeWire with WirePlumber and pipewire-pulse.
stage pipewire tavik_pipewire_stage "$build"

# A picture of every demo stage; a stage that does not start, ends early or draws an empty window
# fails the run.
stage demo-pictures take_demo_pictures
# The run command's update path on its own private X server and services: 立即更新 to the new
# build's window, which keeps the stand-ins until it is closed, and nothing left running after.
stage run-update bash "$TAVIK_ROOT/tests/scripts/run-update-test.sh"
stage thread-sanitizer run_tsan
stage headers finish_check 2 headers

echo
echo "tavik test stages:"
for line in "${summary[@]}"; do
  echo "  $line"
done
if [ -s "$build/failed-tests.txt" ] || [ -s "$tsan/failed-tests.txt" ]; then
  echo
  echo "tavik failed tests:"
  cat "$build/failed-tests.txt" "$tsan/failed-tests.txt" 2>/dev/null
fi
exit "$failed"
