# A private D-Bus session bus with gnome-keyring's Secret Service; shared by the test services and
# the run command. Never the user's own bus or keyring. Sourced, not run.
source "$(dirname "${BASH_SOURCE[0]}")/process.sh"

TAVIK_DBUS_PID=""
TAVIK_KEYRING_PID=""

# Starts the bus and the Secret Service on it, unlocked by PASSWORD (default: a throwaway one);
# the keyrings live under $XDG_DATA_HOME/keyrings and the bus's pid file under $XDG_RUNTIME_DIR.
# Exports DBUS_SESSION_BUS_ADDRESS.
tavik_start_keyring() {
  local password=${1:-throwaway} address
  address=$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=2 \
    2>"$XDG_RUNTIME_DIR/dbus.pid" | head -n1)
  TAVIK_DBUS_PID=$(head -n1 "$XDG_RUNTIME_DIR/dbus.pid")
  export DBUS_SESSION_BUS_ADDRESS="$address"
  printf '%s' "$password" | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
  local tries
  for tries in $(seq 50); do
    TAVIK_KEYRING_PID=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null |
      awk '/uint32/ {print $2}' || true)
    [ -n "$TAVIK_KEYRING_PID" ] && break
    sleep 0.1
  done
  if [ -z "$TAVIK_KEYRING_PID" ]; then
    echo "tavik: the private Secret Service did not start" >&2
    return 1
  fi
}

tavik_stop_keyring() {
  tavik_stop_process "$TAVIK_KEYRING_PID"
  tavik_stop_process "$TAVIK_DBUS_PID"
  TAVIK_KEYRING_PID="" TAVIK_DBUS_PID=""
  return 0
}
