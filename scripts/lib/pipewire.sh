# A private PipeWire with WirePlumber and its PulseAudio server (pipewire-pulse), the sound server
# that most Linux desktops run; the sound tests run against it as well as against PulseAudio.
# Started by hand, without systemd, in a folder of its own: its own HOME, XDG_RUNTIME_DIR and
# session bus, never the user's. Sourced, not run.
source "$(dirname "${BASH_SOURCE[0]}")/pulse.sh"
source "$(dirname "${BASH_SOURCE[0]}")/failures.sh"

TAVIK_PIPEWIRE_PIDS=()
TAVIK_PIPEWIRE_SERVER=""

# Waits up to 10 s for COMMAND to succeed.
tavik_pipewire_wait() {
  for _ in $(seq 100); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

# Starts pipewire, wireplumber and pipewire-pulse under DIR (emptied first), with one null sink for
# each NAME=DESCRIPTION argument, and sets TAVIK_PIPEWIRE_SERVER to the PulseAudio socket. The
# daemons' logs are DIR/*.log. Returns non-zero when a daemon does not come up.
tavik_pipewire_start() {
  local dir=$1
  shift
  rm -rf "$dir"
  mkdir -p "$dir"/{home,runtime,config,state,data}
  chmod 700 "$dir/runtime"
  local env=(env -u PULSE_SERVER -u PIPEWIRE_REMOTE -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY
    HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" XDG_CONFIG_HOME="$dir/config"
    XDG_STATE_HOME="$dir/state" XDG_DATA_HOME="$dir/data")
  local address
  address=$("${env[@]}" dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=2 \
    2>"$dir/dbus.pid" | head -n1)
  [ -n "$address" ] || return 1
  TAVIK_PIPEWIRE_PIDS+=("$(head -n1 "$dir/dbus.pid")")
  env+=(DBUS_SESSION_BUS_ADDRESS="$address")

  "${env[@]}" pipewire >"$dir/pipewire.log" 2>&1 </dev/null &
  TAVIK_PIPEWIRE_PIDS+=($!)
  tavik_pipewire_wait test -S "$dir/runtime/pipewire-0" || return 1
  "${env[@]}" wireplumber >"$dir/wireplumber.log" 2>&1 </dev/null &
  TAVIK_PIPEWIRE_PIDS+=($!)
  "${env[@]}" pipewire-pulse >"$dir/pipewire-pulse.log" 2>&1 </dev/null &
  TAVIK_PIPEWIRE_PIDS+=($!)
  TAVIK_PIPEWIRE_SERVER="unix:$dir/runtime/pulse/native"
  tavik_pipewire_wait env PULSE_SERVER="$TAVIK_PIPEWIRE_SERVER" pactl info || return 1

  local sink
  for sink in "$@"; do
    PULSE_SERVER="$TAVIK_PIPEWIRE_SERVER" pactl load-module module-null-sink sink_name="${sink%%=*}" \
      "sink_properties='device.description=\"${sink#*=}\"'" >/dev/null || return 1
  done
}

# Stops what tavik_pipewire_start started, the bus last.
tavik_pipewire_stop() {
  local i
  for ((i = ${#TAVIK_PIPEWIRE_PIDS[@]} - 1; i >= 0; i--)); do
    tavik_stop_process "${TAVIK_PIPEWIRE_PIDS[i]}"
  done
  TAVIK_PIPEWIRE_PIDS=()
  TAVIK_PIPEWIRE_SERVER=""
  return 0
}

# The test devices of scripts/services.sh on a private PipeWire under DIR: null sinks "meeting",
# "other", "mic_feed" and "usb_feed", microphones "tavik_mic" (internal, the default source) and
# "usb_mic". Returns non-zero when something could not be set up; DIR's logs say why.
tavik_pipewire_start_test_server() {
  local dir=$1
  tavik_pipewire_start "$dir" meeting=Meeting other=Other mic_feed=MicFeed usb_feed=UsbFeed || return 1
  (
    export PULSE_SERVER="$TAVIK_PIPEWIRE_SERVER"
    tavik_pulse_add_microphone tavik_mic mic_feed 'device.description="Test Microphone" device.form_factor=internal' &&
      tavik_pulse_add_microphone usb_mic usb_feed 'device.description="USB Microphone" device.bus=usb' &&
      pactl set-default-source tavik_mic && pactl set-default-sink meeting &&
      # WirePlumber makes the choice the default: once it shows, the session manager runs.
      tavik_pipewire_wait sh -c 'pactl info | grep -q "^Default Source: tavik_mic$"'
  )
}

# Runs ctest on BUILD once for each ARGUMENTS (one string of ctest arguments each, split at
# blanks) against a private PipeWire; the test services of scripts/services.sh run already
# (fixtures, home). Returns non-zero when PipeWire does not come up or a test fails.
tavik_pipewire_run() {
  local build=$1 status=0 selection
  shift
  if ! tavik_pipewire_start_test_server "$build/pipewire-home"; then
    echo "tavik: the private PipeWire did not start (see $build/pipewire-home/*.log)" >&2
    tavik_pipewire_stop
    return 1
  fi
  for selection in "$@"; do
    # shellcheck disable=SC2086 # one string of arguments, split on purpose
    PULSE_SERVER="$TAVIK_PIPEWIRE_SERVER" TAVIK_TEST_SOUND_SERVER=pipewire \
      tavik_ctest "$build" pipewire $selection || status=1
  done
  tavik_pipewire_stop
  return $status
}

# The sound tests once more on PipeWire: captures and their levels, application capture, the
# meeting's recording and its playback, dictation. Tests that start a PulseAudio of their own ran
# in the main run already. The real-time rate of the captures is measured alone, after the rest:
# this PipeWire runs without realtime scheduling, and with the other tests loading the machine
# beside it, that test once heard about a tenth less audio than the wall clock gave.
tavik_pipewire_stage() {
  local build=$1 jobs
  jobs=$(tavik_jobs)
  tavik_pipewire_run "$build" \
    "-L ^pulse$ -E Private|ServerGoingAway|HungServer|AnUnreachableServer|CaptureRate -j$jobs" \
    "-R ^MeetingAudioPlayer -j$jobs" \
    "-R ^Servers/CaptureRate.*/TestServer"
}
