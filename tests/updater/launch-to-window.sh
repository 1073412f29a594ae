#!/usr/bin/env bash
# A plain launch of tavik on a private desktop (Xvfb + openbox, a throwaway home), timed from the
# process's start to its main window being shown, TAVIK_LAUNCH_RUNS times (5 unless set); prints
# each run, then the median and the load average. The first run meets a fresh home (no settings).
# With TAVIK_LAUNCH_TRACE=1 each run's log also holds the scene graph's timings.
#   bash tests/updater/launch-to-window.sh [program]     (default: the Release build's tavik)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/common.sh"
source "$TAVIK_ROOT/tests/support/walkthrough-session.sh"

program=${1:-${TAVIK_PACKAGE_BUILD_DIR:-$TAVIK_ROOT/build/package}/src/app/tavik}
[ -x "$program" ] || { echo "launch-to-window: no program $program" >&2; exit 2; }
work="$TAVIK_ROOT/build/launch-to-window"
rm -rf "$work"
mkdir -p "$work"

trap wt_stop_session EXIT
wt_start_session "$work"
times=()
for run in $(seq "${TAVIK_LAUNCH_RUNS:-5}"); do
  started=$(date +%s.%N)
  if [ -n "${TAVIK_LAUNCH_TRACE:-}" ]; then
    QSG_RENDER_TIMING=1 QSG_INFO=1 "$program" >"$work/tavik-$run.log" 2>&1 &
  else
    "$program" >"$work/tavik-$run.log" 2>&1 &
  fi
  pid=$!
  shown=""
  for _ in $(seq 3000); do
    for id in $(xdotool search --onlyvisible --name '^tavik$' 2>/dev/null || true); do
      if [ "$(xdotool getwindowpid "$id" 2>/dev/null || true)" = "$pid" ]; then shown=$(date +%s.%N); break; fi
    done
    [ -n "$shown" ] && break
    sleep 0.01
  done
  # Left to draw and settle, as a user would meet it, before it ends.
  sleep 2
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [ -n "$shown" ] || { echo "launch-to-window: run $run showed no window (see $work/tavik-$run.log)" >&2; exit 1; }
  times+=("$(awk -v a="$started" -v b="$shown" 'BEGIN { printf "%.3f", b - a }')")
  echo "launch-to-window: run $run ${times[-1]} s"
  sleep 1
done
median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
echo "launch-to-window: start to first window, median of ${#times[@]}: $median s (load average $(cut -d' ' -f1-3 /proc/loadavg))"
