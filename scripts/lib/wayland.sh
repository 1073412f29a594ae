# A Wayland compositor for the tests of tavik's Wayland paths: weston with its X11 backend and the
# pixman renderer on an Xvfb of its own (weston's headless backend has no seat, so no keyboard
# focus and no clipboard), its socket in a private runtime folder. Sourced by test.sh and
# test-only.sh after scripts/lib/x11.sh, whose Xvfb starter it uses. The tests that need it read
# TAVIK_TEST_WAYLAND_DISPLAY (the socket's full path, which WAYLAND_DISPLAY takes as it stands);
# when it does not come up, TAVIK_TEST_WAYLAND_ERROR says why and those tests are skipped with
# that text.

tavik_start_test_wayland() {
  local build=$1
  local dir="$build/test-wayland"
  unset TAVIK_TEST_WAYLAND_DISPLAY TAVIK_TEST_WAYLAND_ERROR
  rm -rf "$dir"
  mkdir -p "$dir/runtime"
  chmod 700 "$dir/runtime"

  tavik_start_xvfb "$dir" 1024x768x24
  TAVIK_TEST_WAYLAND_XVFB_PID=$TAVIK_XVFB_PID
  local display=$TAVIK_XVFB_DISPLAY
  if [ -z "$display" ]; then
    export TAVIK_TEST_WAYLAND_ERROR="Xvfb for weston did not start (see $dir/xvfb.log)"
    return 0
  fi

  # No lock screen and no idle dimming while a test waits.
  printf '[core]\nidle-time=0\n[shell]\nlocking=false\n' >"$dir/weston.ini"
  DISPLAY=":$display" XDG_RUNTIME_DIR="$dir/runtime" weston --config="$dir/weston.ini" \
    --backend=x11-backend.so --use-pixman --width=1024 --height=768 --socket=wayland-tavik-test \
    --log="$dir/weston.log" >"$dir/weston.out" 2>&1 &
  TAVIK_TEST_WESTON_PID=$!
  local socket="$dir/runtime/wayland-tavik-test"
  # Ready once a client can connect and see the seat.
  for _ in $(seq 150); do
    if [ -S "$socket" ] && WAYLAND_DISPLAY="$socket" XDG_RUNTIME_DIR="$dir/runtime" weston-info 2>/dev/null | grep -q wl_seat; then
      export TAVIK_TEST_WAYLAND_DISPLAY="$socket"
      export TAVIK_TEST_WAYLAND_X11_DISPLAY=":$display"
      return 0
    fi
    kill -0 "$TAVIK_TEST_WESTON_PID" 2>/dev/null || break
    sleep 0.1
  done
  export TAVIK_TEST_WAYLAND_ERROR="weston did not start on :$display (see $dir/weston.log)"
}

tavik_stop_test_wayland() {
  local pid
  for pid in ${TAVIK_TEST_WESTON_PID:-} ${TAVIK_TEST_WAYLAND_XVFB_PID:-}; do
    kill "$pid" 2>/dev/null || continue
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
  done
  unset TAVIK_TEST_WESTON_PID TAVIK_TEST_WAYLAND_XVFB_PID
}
