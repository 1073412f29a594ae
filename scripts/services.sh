# The services that tests need, started in one place and stopped on exit; sourced by test.sh.
# Every test sees a private home: its own XDG folders under the test build, never the user's.
source "$(dirname "${BASH_SOURCE[0]}")/lib/pulse.sh"
source "$(dirname "${BASH_SOURCE[0]}")/lib/keyring.sh"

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
  local log="$build/test-home/pulseaudio.log"
  export TAVIK_TEST_FIXTURES="$build/test-home/fixtures"
  export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
  unset TAVIK_TEST_PULSE_ERROR
  mkdir -p "$TAVIK_TEST_FIXTURES"

  tavik_make_audio_fixtures "$TAVIK_TEST_FIXTURES" || {
    export TAVIK_TEST_PULSE_ERROR="the audio fixtures could not be made with espeak-ng and sox"
    return 0
  }

  if ! tavik_pulse_start "$log" meeting=Meeting other=Other mic_feed=MicFeed usb_feed=UsbFeed; then
    export TAVIK_TEST_PULSE_ERROR="pulseaudio did not start (see $log)"
    return 0
  fi
  local ok=1
  tavik_pulse_add_microphone tavik_mic mic_feed 'device.description="Test Microphone" device.form_factor=internal' || ok=0
  tavik_pulse_add_microphone usb_mic usb_feed 'device.description="USB Microphone" device.bus=usb' || ok=0
  pactl set-default-source tavik_mic || ok=0
  pactl set-default-sink meeting || ok=0
  if [ "$ok" -ne 1 ]; then
    export TAVIK_TEST_PULSE_ERROR="pulseaudio started but its test devices could not be set up (see $log)"
  fi
}

tavik_stop_test_pulseaudio() {
  tavik_pulse_stop
}

tavik_make_audio_fixtures() {
  local out=$1
  [ -s "$out/tone3000-30s.wav" ] && return 0
  tavik_speech zh "大家好，今天的会议现在开始。我们先看一下上周的进度。" "$out/speech.wav" &&
    sox -n -r 16000 -c 1 -b 16 "$out/tone440.wav" synth 10 sine 440 vol 0.5 &&
    sox -n -r 16000 -c 1 -b 16 "$out/tone3000.wav" synth 10 sine 3000 vol 0.5 &&
    sox -n -r 16000 -c 1 -b 16 "$out/tone440-30s.wav" synth 30 sine 440 vol 0.5 &&
    sox -n -r 16000 -c 1 -b 16 "$out/tone3000-30s.wav" synth 30 sine 3000 vol 0.5
}
