# A private user-mode PulseAudio with virtual devices, and speech made with espeak-ng and sox;
# shared by the test services and the run command. Sourced, not run.
source "$(dirname "${BASH_SOURCE[0]}")/process.sh"

# Starts a daemon whose socket is $XDG_RUNTIME_DIR/pulse/native, with one null sink for each
# NAME=DESCRIPTION argument, and points this shell's clients at it (PULSE_SERVER). Returns non-zero
# when the daemon does not come up; LOG then says why.
tavik_pulse_start() {
  local log=$1
  shift
  local dir="$XDG_RUNTIME_DIR/pulse" loads=() sink
  mkdir -p "$dir"
  chmod 700 "$dir"
  for sink in "$@"; do
    loads+=(--load="module-null-sink sink_name=${sink%%=*} sink_properties='device.description=\"${sink#*=}\"'")
  done
  export PULSE_SERVER="unix:$dir/native"
  # Without X11: on a display with no session bus, the D-Bus library autolaunches one for the
  # daemon (dbus-launch and a dbus-daemon) that nothing stops. The daemon needs no bus.
  env -u DISPLAY pulseaudio --daemonize=yes --exit-idle-time=-1 --disallow-exit -n --use-pid-file=yes \
    --log-target="file:$log" \
    --load="module-native-protocol-unix auth-anonymous=1 socket=$dir/native" \
    "${loads[@]}" 2>>"$log"
}

# A microphone NAME that hears whatever is played to the null sink FEED; PROPERTIES is its
# property list (device.description="…" and the like).
tavik_pulse_add_microphone() {
  local name=$1 feed=$2 properties=$3
  pactl load-module module-remap-source source_name="$name" master="$feed.monitor" \
    "source_properties='$properties'" >/dev/null
}

# Stops the daemon that tavik_pulse_start started with this $XDG_RUNTIME_DIR, if it still runs.
tavik_pulse_stop() {
  local pidfile="${XDG_RUNTIME_DIR:-}/pulse/pid"
  [ -s "$pidfile" ] || return 0
  tavik_stop_process "$(cat "$pidfile")" pulseaudio
}

# Speaks TEXT with espeak-ng's VOICE into OUT, 16 kHz mono 16-bit; OUT's extension picks the
# format (.wav, or .raw for bare samples); further arguments are sox effects.
tavik_speech() {
  local voice=$1 text=$2 out=$3
  shift 3
  local spoken="$out.espeak.wav"
  espeak-ng -v "$voice" -w "$spoken" "$text" &&
    sox "$spoken" -r 16000 -c 1 -b 16 -e signed-integer "$out" "$@" &&
    rm -f "$spoken"
}
