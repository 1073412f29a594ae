# An X server with an EWMH window manager for the window tests: Xvfb on a display number the
# server picks itself (so that test runs side by side do not meet), with openbox on it. Sourced by
# test.sh. The tests that need it read TAVIK_TEST_X11_DISPLAY; when it does not come up,
# TAVIK_TEST_X11_ERROR says why and those tests fail with that text.

# tavik_start_xvfb <folder> <screen>: starts an Xvfb on a display number it picks itself and waits
# until it answers; sets TAVIK_XVFB_PID and TAVIK_XVFB_DISPLAY (empty when it did not come up, its
# log in <folder>/xvfb.log).
tavik_start_xvfb() {
  local dir=$1 screen=$2
  TAVIK_XVFB_DISPLAY=""
  # The server writes its number into a file the shell opens for it in the background: made
  # first, so that the wait below never reads a file not yet there.
  : >"$dir/display"
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
  TAVIK_XVFB_PID=$!
  local display=""
  for _ in $(seq 100); do
    display=$(tr -d '[:space:]' <"$dir/display")
    [ -n "$display" ] && break
    kill -0 "$TAVIK_XVFB_PID" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$display" ] || return 0
  # Ready for clients once it answers.
  for _ in $(seq 100); do
    DISPLAY=":$display" xprop -root >/dev/null 2>&1 && break
    sleep 0.1
  done
  TAVIK_XVFB_DISPLAY=$display
}

tavik_start_test_x11() {
  local build=$1
  local dir="$build/test-x11"
  unset TAVIK_TEST_X11_DISPLAY TAVIK_TEST_X11_ERROR
  rm -rf "$dir"
  mkdir -p "$dir"

  tavik_start_xvfb "$dir" 1280x800x24
  TAVIK_TEST_XVFB_PID=$TAVIK_XVFB_PID
  local display=$TAVIK_XVFB_DISPLAY
  if [ -z "$display" ]; then
    export TAVIK_TEST_X11_ERROR="Xvfb did not start (see $dir/xvfb.log)"
    return 0
  fi

  local attempt
  for attempt in 1 2 3; do
    DISPLAY=":$display" openbox --sm-disable >>"$dir/openbox.log" 2>&1 &
    TAVIK_TEST_OPENBOX_PID=$!
    # The window manager is ready once it has announced itself on the root window.
    for _ in $(seq 100); do
      DISPLAY=":$display" xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && {
        export TAVIK_TEST_X11_DISPLAY=":$display"
        return 0
      }
      kill -0 "$TAVIK_TEST_OPENBOX_PID" 2>/dev/null || break
      sleep 0.1
    done
    echo "openbox attempt $attempt failed" >>"$dir/openbox.log"
  done
  export TAVIK_TEST_X11_ERROR="openbox did not start on :$display (see $dir/openbox.log)"
}

tavik_stop_test_x11() {
  local pid
  for pid in ${TAVIK_TEST_OPENBOX_PID:-} ${TAVIK_TEST_XVFB_PID:-}; do
    kill "$pid" 2>/dev/null || continue
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
  done
  unset TAVIK_TEST_OPENBOX_PID TAVIK_TEST_XVFB_PID
}
