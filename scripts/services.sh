# The services that tests need, started in one place and stopped on exit; sourced by test.sh.
# Every test sees a private home: its own XDG folders under the test build, never the user's.

tavik_start_test_services() {
  local build=$1
  local home="$build/test-home"
  rm -rf "$home"
  mkdir -p "$home"/{config,data,state,cache,runtime}
  chmod 700 "$home/runtime"
  export HOME="$home"
  export XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data"
  export XDG_STATE_HOME="$home/state" XDG_CACHE_HOME="$home/cache"
  export XDG_RUNTIME_DIR="$home/runtime"
  tavik_start_test_pulseaudio "$build"
  tavik_start_keyring
}

tavik_stop_test_services() {
  tavik_stop_keyring
  tavik_stop_test_pulseaudio
}

# A user-mode PulseAudio on a private socket: null sinks "meeting" and "other" for the meeting
# applications of the tests, and two microphones that play whatever the tests send to their feed
# sinks: "tavik_mic" (internal, the default source) fed by "mic_feed", and "usb_mic" fed by
# "usb_feed". Speech and tone fixtures go to $TAVIK_TEST_FIXTURES. When the daemon does not come
# up, TAVIK_TEST_PULSE_ERROR says why and the tests that need it fail with that text.
tavik_start_test_pulseaudio() {
  local build=$1
  local dir="$XDG_RUNTIME_DIR/pulse"
  local log="$build/test-home/pulseaudio.log"
  export TAVIK_TEST_FIXTURES="$build/test-home/fixtures"
  export PULSE_SERVER="unix:$dir/native"
  unset TAVIK_TEST_PULSE_ERROR
  mkdir -p "$dir" "$TAVIK_TEST_FIXTURES"
  chmod 700 "$dir"

  tavik_make_audio_fixtures "$TAVIK_TEST_FIXTURES" || {
    export TAVIK_TEST_PULSE_ERROR="the audio fixtures could not be made with espeak-ng and sox"
    return 0
  }

  if ! pulseaudio --daemonize=yes --exit-idle-time=-1 --disallow-exit -n --use-pid-file=yes \
      --log-target="file:$log" \
      --load="module-native-protocol-unix auth-anonymous=1 socket=$dir/native" \
      --load="module-null-sink sink_name=meeting sink_properties=device.description=Meeting" \
      --load="module-null-sink sink_name=other sink_properties=device.description=Other" \
      --load="module-null-sink sink_name=mic_feed sink_properties=device.description=MicFeed" \
      --load="module-null-sink sink_name=usb_feed sink_properties=device.description=UsbFeed" \
      2>>"$log"; then
    export TAVIK_TEST_PULSE_ERROR="pulseaudio did not start (see $log)"
    return 0
  fi
  local ok=1
  pactl load-module module-remap-source source_name=tavik_mic master=mic_feed.monitor \
    "source_properties='device.description=\"Test Microphone\" device.form_factor=internal'" >/dev/null || ok=0
  pactl load-module module-remap-source source_name=usb_mic master=usb_feed.monitor \
    "source_properties='device.description=\"USB Microphone\" device.bus=usb'" >/dev/null || ok=0
  pactl set-default-source tavik_mic || ok=0
  pactl set-default-sink meeting || ok=0
  if [ "$ok" -ne 1 ]; then
    export TAVIK_TEST_PULSE_ERROR="pulseaudio started but its test devices could not be set up (see $log)"
  fi
}

tavik_stop_test_pulseaudio() {
  local pidfile="${XDG_RUNTIME_DIR:-}/pulse/pid" pid
  [ -s "$pidfile" ] || return 0
  pid=$(cat "$pidfile")
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
}

tavik_make_audio_fixtures() {
  local out=$1
  [ -s "$out/speech.wav" ] && return 0
  espeak-ng -v zh -w "$out/speech-raw.wav" "大家好，今天的会议现在开始。我们先看一下上周的进度。" &&
    sox "$out/speech-raw.wav" -r 16000 -c 1 -b 16 "$out/speech.wav" &&
    sox -n -r 16000 -c 1 -b 16 "$out/tone440.wav" synth 10 sine 440 vol 0.5 &&
    sox -n -r 16000 -c 1 -b 16 "$out/tone3000.wav" synth 10 sine 3000 vol 0.5 &&
    rm -f "$out/speech-raw.wav"
}

# A private D-Bus session bus with gnome-keyring's Secret Service, unlocked by a throwaway
# password, for the tests labelled "keyring". Never the user's own bus or keyring.
TAVIK_DBUS_PID=""
TAVIK_KEYRING_PID=""

tavik_start_keyring() {
  local address
  address=$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=2 \
    2>"$XDG_RUNTIME_DIR/dbus.pid" | head -n1)
  TAVIK_DBUS_PID=$(head -n1 "$XDG_RUNTIME_DIR/dbus.pid")
  export DBUS_SESSION_BUS_ADDRESS="$address"
  printf 'throwaway' | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
  local tries
  for tries in $(seq 50); do
    TAVIK_KEYRING_PID=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null |
      awk '/uint32/ {print $2}' || true)
    [ -n "$TAVIK_KEYRING_PID" ] && break
    sleep 0.1
  done
  if [ -z "$TAVIK_KEYRING_PID" ]; then
    echo "tavik: the test Secret Service did not start" >&2
    return 1
  fi
}

tavik_stop_keyring() {
  local pid tries
  for pid in $TAVIK_KEYRING_PID $TAVIK_DBUS_PID; do
    kill "$pid" 2>/dev/null || continue
    for tries in $(seq 20); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
  done
  TAVIK_KEYRING_PID="" TAVIK_DBUS_PID=""
  return 0
}
