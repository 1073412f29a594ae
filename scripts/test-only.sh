#!/usr/bin/env bash
# Runs the tests whose names match a pattern against an existing build/test, with the same services
# and settings as the test command (sound server, Secret Service, X server). For quick turns while
# working; the test command stays the one that counts.
#   bash scripts/test-only.sh 'Dictation|Paste' [more ctest arguments]
# With TAVIK_TEST_SOUND_SERVER=pipewire the tests' sound server is a private PipeWire instead.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
source "$TAVIK_ROOT/scripts/services.sh"
source "$TAVIK_ROOT/scripts/lib/x11.sh"
source "$TAVIK_ROOT/scripts/lib/wayland.sh"
source "$TAVIK_ROOT/scripts/lib/pipewire.sh"

[ $# -ge 1 ] || { echo "usage: $0 <ctest name pattern> [ctest arguments]" >&2; exit 2; }
build="$TAVIK_ROOT/build/test"
[ -f "$build/CTestTestfile.cmake" ] || { echo "tavik: build $build first (bash scripts/test.sh)" >&2; exit 1; }
pattern=$1
shift

trap 'tavik_pipewire_stop; tavik_stop_test_wayland; tavik_stop_test_x11; tavik_stop_test_services' EXIT
tavik_start_test_services "$build"
tavik_start_test_x11 "$build"
# The Wayland tests connect to this compositor themselves.
tavik_start_test_wayland "$build"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$TAVIK_ROOT/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen

if [ "${TAVIK_TEST_SOUND_SERVER:-}" = pipewire ]; then
  tavik_pipewire_run "$build" "-R $pattern $*"
else
  ctest --test-dir "$build" --output-on-failure --no-tests=error -R "$pattern" "$@"
fi
