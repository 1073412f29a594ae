# Stopping the helper processes that the scripts start; sourced, not run.

# Whether PID runs; a zombie that nobody has reaped yet counts as gone.
tavik_process_running() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

# Stops process PID (TERM, then KILL after 5 s). With NAME, only while the process is still that
# program, so that a pid left in a file from an earlier run never hits an unrelated process.
tavik_stop_process() {
  local pid=$1 name=${2:-} comm
  [ -n "$pid" ] || return 0
  if [ -n "$name" ]; then
    comm=$(cat "/proc/$pid/comm" 2>/dev/null) || return 0
    [ "$comm" = "${name:0:15}" ] || return 0
  fi
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    tavik_process_running "$pid" || return 0
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
}
