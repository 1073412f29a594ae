#!/usr/bin/env bash
# Builds the benchmarks (Release, no sanitizers) and runs them. Arguments go to each benchmark.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"

tavik_ensure_packages

# TAVIK_CAPTURE_LOAD_ONLY=1 measures the capture load alone, TAVIK_IDLE_ONLY=1 the idle start
# screen alone, TAVIK_LIVE_ONLY=1 the live window alone, TAVIK_FAULT_MEETING_ONLY=1 runs the
# meeting under faults alone, TAVIK_DOWNLOAD_ONLY=1 the downloads beside curl alone,
# TAVIK_DICTATION_ONLY=1 the dictation's start, hot key and paste alone, TAVIK_FINISH_ONLY=1 the
# finish of repeated meetings alone.
build="$TAVIK_ROOT/build/bench"
[ -n "${TAVIK_FINISH_ONLY:-}" ] && TAVIK_FAULT_MEETING_ONLY=1
cmake -S "$TAVIK_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVIK_BUILD_TESTS=OFF
cmake --build "$build" -j"$(tavik_jobs)"

if [ -z "${TAVIK_CAPTURE_LOAD_ONLY:-}" ] && [ -z "${TAVIK_IDLE_ONLY:-}" ] && [ -z "${TAVIK_FAULT_MEETING_ONLY:-}" ] &&
   [ -z "${TAVIK_DOWNLOAD_ONLY:-}" ] && [ -z "${TAVIK_LIVE_ONLY:-}" ] && [ -z "${TAVIK_DICTATION_ONLY:-}" ]; then
  for bench in "$build"/bench/tavik_*_bench; do
    "$bench" "$@"
  done
fi

# Downloads beside curl and sha256sum: a file of TAVIK_DOWNLOAD_MIB (default 1024) over loopback,
# its streamed SHA-256, and the longest main-thread stall of both. TAVIK_DOWNLOAD_ONLY=1 runs it alone.
if [ -z "${TAVIK_CAPTURE_LOAD_ONLY:-}" ] && [ -z "${TAVIK_IDLE_ONLY:-}" ] && [ -z "${TAVIK_FAULT_MEETING_ONLY:-}" ] &&
   [ -z "${TAVIK_LIVE_ONLY:-}" ] && [ -z "${TAVIK_DICTATION_ONLY:-}" ]; then
  "$build/bench/tavik_download_compare" "${TAVIK_DOWNLOAD_MIB:-1024}"
  # A local model of the same size through the model download manager, and verifying its file.
  "$build/bench/tavik_model_download_compare" "${TAVIK_DOWNLOAD_MIB:-1024}"
  # Verifying and staging an update package of TAVIK_UPDATE_MIB (default 100) beside sha256sum and
  # bsdtar -x of the same archive.
  "$build/bench/tavik_update_stage_compare" "${TAVIK_UPDATE_MIB:-100}"
  # The update check over loopback beside curl of the same manifest.
  "$build/bench/tavik_update_check_compare"
  # From the installer's start to the new build's window, as a user's update runs on a private X
  # server: two Release packages are built and installed, and the walk-through times the restart.
  if ! bash "$TAVIK_ROOT/tests/updater/update-walkthrough.sh" >"$build/update-walkthrough.log" 2>&1; then
    echo "tavik: update restart not measured (see $build/update-walkthrough.log)" >&2
  fi
  grep 'installer start to new window' "$build/update-walkthrough.log" || true
  # A plain launch of the same Release build to its first window, beside the restart above.
  if ! bash "$TAVIK_ROOT/tests/updater/launch-to-window.sh" >"$build/launch-to-window.log" 2>&1; then
    echo "tavik: launch to first window not measured (see $build/launch-to-window.log)" >&2
  fi
  grep 'median' "$build/launch-to-window.log" || true
  # Installing a sealed runtime package of TAVIK_RUNTIME_MIB (default 500) beside bsdtar -xf of it,
  # and the main thread's longest stall meanwhile.
  "$build/bench/tavik_runtime_install_compare" "${TAVIK_RUNTIME_MIB:-500}"
  if [ -n "${TAVIK_DOWNLOAD_ONLY:-}" ]; then exit 0; fi
fi

# The measurements of load below run with the test services: a sound server and a key store.
source "$TAVIK_ROOT/scripts/services.sh"
source "$TAVIK_ROOT/scripts/lib/pipewire.sh"
trap 'tavik_pipewire_stop; tavik_stop_test_services' EXIT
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

# The live window under load: the run command's setup (the stand-in backend, a private PulseAudio
# whose sample meeting application plays speech and whose microphone hears speech, Xvfb with
# openbox, Mesa's software rendering, on which tavik draws with Qt Quick's software renderer), tavik
# started for each display mode, the sample meeting application picked and a meeting started by
# pointer clicks, then TAVIK_LIVE_SECONDS (60) of it
# measured: frames a second as the scene graph's renderer logs them (its line alone: the render
# loop's own timing log would add more lines a frame), and the process's CPU by thread. The
# software renderer draws on the main thread, so that line, one a frame through the log sink, counts
# in the main thread's share (about 0.3 points in a meeting). The start screen at rest is measured
# first in the same setup; then the meeting mode with the microphone muted (the application's speech
# paused) and with both speaking.
tavik_bench_live() (
  source "$TAVIK_ROOT/scripts/lib/run-session.sh"
  local seconds=${TAVIK_LIVE_SECONDS:-60} profile="$build/live-profile" url standin
  # TAVIK_LIVE_PROGRAM measures another build of tavik in the same setup (an earlier one, to compare).
  local program=${TAVIK_LIVE_PROGRAM:-$build/src/app/tavik}
  rm -rf "$profile"
  mkdir -p "$profile/config/tavik" "$profile/data" "$profile/state" "$profile/cache"
  export XDG_CONFIG_HOME="$profile/config" XDG_DATA_HOME="$profile/data" XDG_STATE_HOME="$profile/state" \
    XDG_CACHE_HOME="$profile/cache"
  unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM PULSE_SERVER
  trap tavik_run_stop_all EXIT
  tavik_run_begin "$profile" || return 1
  # With openbox, which the private X server gets.
  tavik_run_start_xvfb 2>/dev/null || return 1
  tavik_run_start_sound "$build/live-sample-audio" 2>/dev/null || return 1
  # Like a real backend's voice detection, the stand-in makes no captions of silence: a muted
  # microphone and a silent application bring no new rows.
  printf '{"subtitles": {"silence_dbfs": -70}}\n' >"$profile/standin-script.json"
  "$build/tools/standin-backend/tavik-standin-backend" --port 0 --script "$profile/standin-script.json" \
    >"$profile/standin-backend.log" 2>&1 &
  standin=$!
  tavik_run_track "$standin" tavik-standin-backend
  for _ in $(seq 100); do
    url=$(grep -o 'http://127\.0\.0\.1:[0-9]*' "$profile/standin-backend.log" || true)
    [ -n "$url" ] && break
    sleep 0.1
  done
  [ -n "$url" ] || { echo "tavik: live window not measured: the stand-in did not start" >&2; return 1; }
  printf '[General]\nbackend.serverURL=%s\nbackend.networkRoute=direct\n' "$url" >"$profile/config/tavik/tavik.conf"
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
  done

  local log="$XDG_STATE_HOME/tavik/logs/tavik.log" tavik
  # Frames logged so far by the renderer, on standard error (the log file rotates).
  frames() {
    local count
    count=$(grep -c 'qt.scenegraph.time.renderer: time in renderer' "$profile/tavik-$mode.log" 2>/dev/null)
    echo "${count:-0}"
  }
  # "tid name nanoseconds" for every thread of the process: the scheduler's own count of time on a
  # CPU, exact where the clock-tick counts of /proc/…/stat are sampled (±0.3 % of a core in 30 s).
  threads() {
    local task name ns
    for task in /proc/"$tavik"/task/*; do
      name=$(cat "$task/comm" 2>/dev/null) || continue
      read -r ns _ <"$task/schedstat" 2>/dev/null || continue
      echo "${task##*/} ${name// /_} $ns"
    done
  }
  # Measures SECONDS of the running tavik as LABEL: frames a second, CPU of the whole process and
  # of its threads grouped by kind, each as a share of one core.
  measure() {
    local label=$1 before after f0 f1 t0 t1
    before=$(threads)
    f0=$(frames)
    t0=$(date +%s.%N)
    sleep "$seconds"
    after=$(threads)
    f1=$(frames)
    t1=$(date +%s.%N)
    awk -v label="$label" -v pid="$tavik" -v frames=$((f1 - f0)) -v wall="$(echo "$t1 - $t0" | bc -l)" \
      -v before="$before" '
      BEGIN {
        n = split(before, lines, "\n")
        for (i = 1; i <= n; i++) { split(lines[i], f, " "); start[f[1]] = f[3] }
      }
      {
        used = $3 - ($1 in start ? start[$1] : 0)
        kind = $1 == pid ? "main" : $2 ~ /^llvmpipe/ ? "llvmpipe" : $2 ~ /QSGRenderThread|QSGSoftwareRen/ ? "render" \
             : $2 ~ /threaded-ml|pulse/ ? "sound" : "other"
        cpu[kind] += used
        total += used
      }
      END {
        share = 100 / (wall * 1e9)
        printf "%-34s %6.1f fps  cpu %5.1f %%  main %4.1f  render %4.1f  llvmpipe %4.1f  sound %4.1f  other %4.1f\n",
          label, frames / wall, total * share, cpu["main"] * share, cpu["render"] * share,
          cpu["llvmpipe"] * share, cpu["sound"] * share, cpu["other"] * share
      }' <<<"$after"
  }
  # Clicks at X Y inside tavik's window.
  click() {
    local window
    window=$(xdotool search --onlyvisible --name '^tavik$' | head -n 1)
    [ -n "$window" ] || return 1
    xdotool mousemove --window "$window" "$1" "$2" click 1
    sleep 1
  }
  # Clicks at $1 $2 in the meeting application picker's window (360 x 420), wherever it opened: it
  # opens inside the screen, so not always right below its button.
  click_picker() {
    local id X Y WIDTH HEIGHT SCREEN WINDOW
    for id in $(xdotool search --onlyvisible --pid "$tavik" --name .); do
      eval "$(xdotool getwindowgeometry --shell "$id")"
      if [ "$WIDTH" = 360 ] && [ "$HEIGHT" = 420 ]; then
        xdotool mousemove --window "$id" "$1" "$2" click 1
        sleep 1
        return 0
      fi
    done
    return 1
  }
  # Puts the pointer on the screen beneath tavik's window, so that nothing in it is hovered: a
  # pointer resting on the captions toolbar would keep it shown.
  leave() {
    local window geometry
    window=$(xdotool search --onlyvisible --name '^tavik$' | head -n 1)
    [ -n "$window" ] || return 1
    geometry=$(xdotool getwindowgeometry --shell "$window")
    local X Y WIDTH HEIGHT SCREEN WINDOW
    eval "$geometry"
    xdotool mousemove "$((X + WIDTH / 2))" "$(((Y + HEIGHT + 799) / 2))"
  }
  # The sample application's speech: paused (SIGSTOP to its player, started by this run) or playing.
  sample_player() {
    local entry pid
    for entry in "${TAVIK_RUN_STARTED[@]}"; do
      pid=${entry%% *}
      if [ "${entry#* }" = pacat ] && tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q 'tavik sample meeting'; then
        kill "-$1" "$pid" 2>/dev/null || true
      fi
    done
  }

  # Where the start screen's controls and the toolbar's mute button lie, in window coordinates
  # (the sample application's row in the picker's window's).
  local -A experience_x=([captions]=139 [meeting]=319) mute_y=([captions]=40 [meeting]=32)
  local mode status=0
  for mode in meeting captions; do
    rm -rf "$XDG_STATE_HOME/tavik/logs"
    QT_LOGGING_RULES='qt.scenegraph.time.renderer.debug=true' LIBGL_ALWAYS_SOFTWARE=1 QT_QPA_PLATFORM=xcb "$program" >"$profile/tavik-$mode.log" 2>&1 &
    tavik=$!
    tavik_run_track "$tavik" tavik
    sleep 10
    xdotool mousemove 0 0
    [ "$mode" = meeting ] && measure "start screen at rest"
    click "${experience_x[$mode]}" 160
    click 320 224
    click_picker 111 154
    click 320 286
    for _ in $(seq 300); do
      grep -q 'session started' "$log" 2>/dev/null && break
      sleep 0.1
    done
    if ! grep -q 'session started' "$log" 2>/dev/null; then
      echo "tavik: live window not measured: the $mode meeting did not start (log: $log)" >&2
      status=1
      tavik_stop_process "$tavik" tavik
      continue
    fi
    # The microphone starts muted; unmuted while the toolbar shows, then the pointer leaves, so
    # that the captions toolbar hides as it would unattended.
    sleep 1
    click 499 "${mute_y[$mode]}"
    leave
    sleep 5
    measure "$mode mode, both speaking"
    if [ "$mode" = meeting ]; then
      click 499 "${mute_y[$mode]}"
      leave
      sample_player STOP
      sleep 5
      measure "meeting mode, muted and silent"
      sample_player CONT
    fi
    tavik_stop_process "$tavik" tavik
  done
  return "$status"
)

if [ -n "${TAVIK_LIVE_ONLY:-}" ]; then
  tavik_bench_live
  exit
fi

if [ -z "${TAVIK_CAPTURE_LOAD_ONLY:-}" ] && [ -z "${TAVIK_FAULT_MEETING_ONLY:-}" ] && [ -z "${TAVIK_DICTATION_ONLY:-}" ]; then
  tavik_bench_idle
  if [ -n "${TAVIK_IDLE_ONLY:-}" ]; then exit 0; fi
  tavik_bench_live
fi

# Both captures together on a real sound server: the share of one CPU core they use, and the
# seconds of audio they deliver per second. On the test PulseAudio, then on a private PipeWire.
tavik_bench_capture_load() (
  echo "capture load on $1:"
  sox -n -t raw -r 16000 -c 1 -b 16 -e signed - synth 3600 sine 440 vol 0.3 2>/dev/null |
    pacat --playback --device=meeting --client-name="Load Client" --format=s16le --rate=16000 \
      --channels=1 --latency-msec=50 &
  player=$!
  sleep 1
  status=0
  "$build/bench/tavik_capture_load" "$player" "${TAVIK_CAPTURE_LOAD_SECONDS:-60}" || status=$?
  kill "$player" 2>/dev/null || true
  return "$status"
)
if [ -z "${TAVIK_FAULT_MEETING_ONLY:-}" ] && [ -z "${TAVIK_DICTATION_ONLY:-}" ]; then
  tavik_bench_capture_load "PulseAudio (shared memory)"
  if tavik_pipewire_start_test_server "$build/pipewire-home"; then
    PULSE_SERVER="$TAVIK_PIPEWIRE_SERVER" tavik_bench_capture_load "PipeWire (pipewire-pulse, no shared memory)" || true
  else
    echo "tavik: capture load on PipeWire not measured (see $build/pipewire-home/*.log)" >&2
  fi
  tavik_pipewire_stop
fi
[ -n "${TAVIK_CAPTURE_LOAD_ONLY:-}" ] && exit 0

# A dictation's start, from start(deviceID:) to the running record stream, against the stand-in
# dictation service with the real microphone: p50 and p95 of the whole and of its health request,
# streaming handshake and capture start (TAVIK_DICTATION_START_RUNS runs, 50 unless set). Then what
# the service hears of dictations of two seconds from the press (TAVIK_DICTATION_HEARING_RUNS, 20):
# on the test PulseAudio with and without shared memory, and on a private PipeWire.
# A tone plays into the test microphone meanwhile: an idle virtual microphone delivers nothing.
tavik_bench_mic_tone() {
  sox -n -t raw -r 16000 -c 1 -b 16 -e signed - synth 3600 sine 440 vol 0.3 2>/dev/null |
    pacat --playback --device=mic_feed --client-name="Dictation Speaker" --format=s16le --rate=16000 \
      --channels=1 --latency-msec=50 &
  tone=$!
}
if [ -z "${TAVIK_FAULT_MEETING_ONLY:-}" ]; then
  tavik_bench_mic_tone
  echo "dictation on PulseAudio (shared memory):"
  "$build/bench/tavik_dictation_start" "${TAVIK_DICTATION_START_RUNS:-50}" "${TAVIK_DICTATION_HEARING_RUNS:-20}"
  echo "dictation on PulseAudio (no shared memory):"
  printf 'enable-shm = no\nenable-memfd = no\n' >"$build/pulse-client-noshm.conf"
  PULSE_CLIENTCONFIG="$build/pulse-client-noshm.conf" \
    "$build/bench/tavik_dictation_start" 0 "${TAVIK_DICTATION_HEARING_RUNS:-20}" || true
  kill "$tone" 2>/dev/null || true
  if tavik_pipewire_start_test_server "$build/pipewire-home"; then
    PULSE_SERVER="$TAVIK_PIPEWIRE_SERVER" tavik_bench_mic_tone
    echo "dictation on PipeWire (pipewire-pulse):"
    PULSE_SERVER="$TAVIK_PIPEWIRE_SERVER" \
      "$build/bench/tavik_dictation_start" 0 "${TAVIK_DICTATION_HEARING_RUNS:-20}" || true
    kill "$tone" 2>/dev/null || true
  else
    echo "tavik: dictation on PipeWire not measured (see $build/pipewire-home/*.log)" >&2
  fi
  tavik_pipewire_stop
fi

# The dictation hot key and paste delivery on a private X server with openbox and the tests' paste
# target in front: the XTEST press to the running record stream, and the stand-in's final to the
# text in the target for 20, 200 and 2,000 Chinese characters (empty clipboard, and one xclip holds)
# beside `xdotool type` of the same text; p50 and p95 of TAVIK_DICTATION_PASTE_RUNS (50) runs, and
# of TAVIK_DICTATION_TYPE_RUNS (5) for xdotool.
if [ -z "${TAVIK_FAULT_MEETING_ONLY:-}" ]; then
  source "$TAVIK_ROOT/scripts/lib/x11.sh"
  tavik_start_test_x11 "$build"
  if [ -n "${TAVIK_TEST_X11_ERROR:-}" ]; then
    echo "tavik: dictation paste not measured: $TAVIK_TEST_X11_ERROR" >&2
  else
    DISPLAY="$TAVIK_TEST_X11_DISPLAY" "$build/bench/tavik_dictation_paste_compare" \
      "$build/bench/paste-target/tavik_paste_target" "${TAVIK_DICTATION_PASTE_RUNS:-50}" \
      "${TAVIK_DICTATION_TYPE_RUNS:-5}" || true
  fi
  tavik_stop_test_x11
fi
[ -n "${TAVIK_DICTATION_ONLY:-}" ] && exit 0

# The finish of a meeting to its review, over TAVIK_FINISH_MEETINGS meetings (6 unless set) of
# TAVIK_FINISH_SECONDS each (30 unless set), with the real captures and the stand-in in its own
# process and the main window loaded on the software renderer (TAVIK_FINISH_VIEWS=0 leaves it out):
# p50 and p95 of finish → review, the slowest send of the last chunks, the longest main-thread
# stall while finishing, and the live-delay notices raised after a finish. TAVIK_FINISH_TIMELINE=1
# prints each finish's steps and stalls. TAVIK_FINISH_ONLY=1 runs it alone.
meeting_build="$TAVIK_ROOT/build/bench-meeting"
if [ -z "${TAVIK_FAULT_MEETING_ONLY:-}" ] || [ -n "${TAVIK_FINISH_ONLY:-}" ]; then
  cmake -S "$TAVIK_ROOT" -B "$meeting_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVIK_BUILD_BENCH=OFF
  cmake --build "$meeting_build" -j"$(tavik_jobs)" --target tavik_meeting_finish_bench tavik-standin-backend
  QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software "$meeting_build/tests/integration/tavik_meeting_finish_bench" \
    2>"$meeting_build/meeting-finish.log" | grep -E '^(meeting [0-9]+:|  [ 0-9]+ ms |finish to review|slowest send|longest main-thread|live-delay)' || true
  [ -n "${TAVIK_FINISH_ONLY:-}" ] && exit 0
fi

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
