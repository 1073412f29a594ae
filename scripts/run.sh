#!/usr/bin/env bash
# Builds tavik (Release) and starts it in a private profile whose backend is the stand-in backend
# on 127.0.0.1, so that it works without a backend of your own. Closing tavik stops the stand-in.
#   bash scripts/run.sh [tavik arguments]                    private profile under build/release/profile
#   bash scripts/run.sh --normal-profile [tavik arguments]   your own settings, no stand-in
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"

tavik_ensure_packages

build="$TAVIK_ROOT/build/release"
cmake -S "$TAVIK_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTAVIK_BUILD_TESTS=OFF -DTAVIK_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(tavik_jobs)" --target tavik tavik-standin-backend

if [ "${1:-}" = "--normal-profile" ]; then
  shift
  exec "$build/src/app/tavik" "$@"
fi

profile="$build/profile"
mkdir -p "$profile/config/tavik" "$profile/data" "$profile/state" "$profile/cache"

standin_log="$profile/standin-backend.log"
"$build/tools/standin-backend/tavik-standin-backend" --port 0 >"$standin_log" 2>&1 &
standin_pid=$!
trap 'kill "$standin_pid" 2>/dev/null || true; wait "$standin_pid" 2>/dev/null || true' EXIT

url=""
for _ in $(seq 1 100); do
  url=$(grep -o 'http://127\.0\.0\.1:[0-9]*' "$standin_log" || true)
  [ -n "$url" ] && break
  kill -0 "$standin_pid" 2>/dev/null || { cat "$standin_log" >&2; exit 1; }
  sleep 0.1
done
[ -n "$url" ] || { echo "tavik: the stand-in backend did not start (see $standin_log)" >&2; exit 1; }

# The private profile's preferences: the stand-in's address, reached directly.
cat >"$profile/config/tavik/tavik.conf" <<CONF
[General]
backend.serverURL=$url
backend.networkRoute=direct
CONF

echo "tavik: stand-in backend at $url; private profile in $profile"
echo "tavik: to start tavik with your normal profile instead: bash scripts/run.sh --normal-profile"
XDG_CONFIG_HOME="$profile/config" XDG_DATA_HOME="$profile/data" XDG_STATE_HOME="$profile/state" \
  XDG_CACHE_HOME="$profile/cache" "$build/src/app/tavik" "$@"
