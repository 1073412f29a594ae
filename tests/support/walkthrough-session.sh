# A private desktop for the walk-throughs of the installed tavik.app: Xvfb on a display it picks
# itself with openbox on it, and a throwaway home holding every XDG folder. Sourced, not run; the
# caller's EXIT trap calls wt_stop_session.

WT_PIDS=()

# wt_start_session <folder>: the home is <folder>/home; exports HOME, XDG_*, DISPLAY.
wt_start_session() {
  local dir=$1 display=""
  mkdir -p "$dir/home" "$dir/runtime"
  chmod 700 "$dir/runtime"
  export HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config" XDG_DATA_HOME="$dir/home/.local/share" \
    XDG_STATE_HOME="$dir/home/.local/state" XDG_CACHE_HOME="$dir/home/.cache" XDG_RUNTIME_DIR="$dir/runtime" \
    QT_QPA_PLATFORM=xcb
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME"
  # The server writes its number into a file the shell opens for it in the background: made
  # first, so that the wait below never reads a file not yet there.
  : >"$dir/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
  WT_PIDS+=($!)
  for _ in $(seq 100); do
    display=$(tr -d '[:space:]' <"$dir/display")
    [ -n "$display" ] && break
    sleep 0.1
  done
  [ -n "$display" ] || { echo "walk-through: Xvfb did not start" >&2; return 1; }
  export DISPLAY=":$display"
  for _ in $(seq 100); do xprop -root >/dev/null 2>&1 && break; sleep 0.1; done
  openbox --sm-disable >"$dir/openbox.log" 2>&1 &
  WT_PIDS+=($!)
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    sleep 0.1
  done
  echo "walk-through: openbox did not start" >&2
  return 1
}

wt_track() { WT_PIDS+=("$@"); }

wt_stop_session() {
  local pid
  for pid in "${WT_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${WT_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  WT_PIDS=()
}

# wt_window <title> [seconds]: the id of a shown window with exactly that title, once it is drawn.
wt_window() {
  local title=$1 limit=${2:-30} id
  for _ in $(seq $((limit * 10))); do
    id=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | tail -n 1 || true)
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    sleep 0.1
  done
  return 1
}

# wt_shot <window id|root> <png>
wt_shot() {
  timeout 10 import -window "$1" "$2" 2>/dev/null || echo "walk-through: no picture $2" >&2
}

# wt_click <window id> <x> <y>: a click at a point of the window, through XTEST.
wt_click() {
  xdotool mousemove --window "$1" "$2" "$3" click 1
  sleep 0.3
}

wt_step() { echo "walk-through: $*"; }
