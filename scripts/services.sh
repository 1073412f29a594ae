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
  tavik_start_keyring
}

tavik_stop_test_services() {
  tavik_stop_keyring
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
