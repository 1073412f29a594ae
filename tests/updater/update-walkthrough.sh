#!/usr/bin/env bash
# The self-update as a user meets it, on a private desktop (Xvfb + openbox): tavik.app build 1 is
# installed in a throwaway home, a newer signed package (build 2) is served over HTTPS on loopback
# by the download stand-in; 设置 → 更新 → 检查更新 → 立即更新; the installer swaps the folders and
# starts the new build, whose update tab shows build 2; the updater log holds its three lines.
# Both builds are made with scripts/package-update.sh (Release; a throwaway key and team, the
# stand-in's address and test authority compiled in). Prints the time from the installer's start
# to the new window. Pictures and logs go to build/update-walkthrough.
#   bash tests/updater/update-walkthrough.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/common.sh"
source "$TAVIK_ROOT/tests/support/walkthrough-session.sh"

work="$TAVIK_ROOT/build/update-walkthrough"
build="${TAVIK_PACKAGE_BUILD_DIR:-$TAVIK_ROOT/build/package}"
rm -rf "$work"
mkdir -p "$work/served/tavik/updates" "$work/tls" "$work/apps" "$work/shots"
fail() { echo "update walk-through: $*" >&2; exit 1; }

# A throwaway key pair as tavik-seal keeps it: base64 of the raw 32-byte halves.
openssl genpkey -algorithm ed25519 -outform DER -out "$work/key.der" 2>/dev/null
tail -c 32 "$work/key.der" | base64 >"$work/key"
public=$(openssl pkey -inform DER -in "$work/key.der" -pubout -outform DER | tail -c 32 | base64)
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
export TAVIK_RUNTIME_TEAM_ID=WALKTEAM01 TAVIK_UPDATE_HOST="127.0.0.1:$port"
settings=(-DTAVIK_SEAL_PUBLIC_KEYS="$public" -DTAVIK_DOWNLOAD_CA_FILE="$work/tls/test-ca.pem"
  -DTAVIK_INSTALL_SYSTEM_POLICY=OFF)

# The newer build is packaged and served; the older one is installed.
version=$(sed -n 's/^set(TAVIK_VERSION "\([0-9.]*\)".*/\1/p' "$TAVIK_ROOT/CMakeLists.txt")
# The script ends by printing the package's and the manifest's paths.
bash "$TAVIK_ROOT/scripts/package-update.sh" "$version" 2 "$work/key" "${settings[@]}" | tail -n 2 >"$work/package-2.txt"
cp "$(sed -n 1p "$work/package-2.txt")" "$(sed -n 2p "$work/package-2.txt")" "$work/served/tavik/updates/"
bash "$TAVIK_ROOT/scripts/package-update.sh" "$version" 1 "$work/key" "${settings[@]}" >/dev/null
cp -a "$TAVIK_ROOT/build/package-$version-1/root/tavik.app" "$work/apps/"
cmake --build "$build" -j"$(tavik_jobs)" --target tavik-standin-downloads >/dev/null
app="$work/apps/tavik.app"

trap wt_stop_session EXIT
wt_start_session "$work"
"$build/tools/standin-downloads/tavik-standin-downloads" --folder "$work/served" --port "$port" \
  --tls-dir "$work/tls" >"$work/standin.log" 2>&1 &
wt_track $!
for _ in $(seq 100); do grep -q listening "$work/standin.log" && break; sleep 0.1; done

wt_step "start the installed build 1: $app"
"$app/bin/tavik" >"$work/tavik-1.log" 2>&1 &
old=$!
wt_track "$old"
main=$(wt_window tavik 60) || fail "no main window (see $work/tavik-1.log)"
# The check at launch finds build 2 and offers it; Escape puts the offer off for the settings.
for _ in $(seq 100); do
  grep -qs "update check completed" "$work/tavik-1.log" "$XDG_STATE_HOME/tavik/logs/tavik.log" && break
  sleep 0.1
done
sleep 2
wt_shot root "$work/shots/1-started-offer.png"
xdotool windowactivate "$main"
sleep 0.5
xdotool key Escape
sleep 1

# Points in the settings window (560 × 540): the 更新 tab, its 检查更新 button and, once an update
# is offered, 立即更新.
wt_step "设置 → 更新"
xdotool windowactivate "$main"
sleep 0.5
xdotool key ctrl+comma
settings_window=$(wt_window 设置) || fail "no settings window"
sleep 1
wt_click "$settings_window" 405 35
sleep 1
wt_shot "$settings_window" "$work/shots/2-update-tab.png"

wt_step "检查更新"
wt_click "$settings_window" 492 213
sleep 3
wt_shot "$settings_window" "$work/shots/3-update-found.png"

wt_step "立即更新"
wt_click "$settings_window" 80 258
# The installer's start is when the old build handed over to it: the line it logs once the
# installer runs, to the millisecond (the installer itself may come and go between two looks).
# Then the window of a new process.
applog="$XDG_STATE_HOME/tavik/logs/tavik.log"
handed="" gone="" drawn="" new=""
# An ended process that this shell has not reaped yet still answers kill -0; the installer counts
# it as gone, and so does this.
running() { local state; state=$(ps -o stat= -p "$1" 2>/dev/null) && [[ $state != Z* ]]; }
for _ in $(seq 6000); do
  if [ -z "$handed" ]; then
    handed=$(grep -s 'validated update handed to updater' "$applog" | tail -n 1 | cut -d' ' -f1 || true)
  fi
  if [ -n "$handed" ] && [ -z "$gone" ] && ! running "$old"; then gone=$(date +%s.%N); fi
  if [ -n "$handed" ]; then
    for id in $(xdotool search --onlyvisible --name '^tavik$' 2>/dev/null || true); do
      pid=$(xdotool getwindowpid "$id" 2>/dev/null || true)
      if [ -n "$pid" ] && [ "$pid" != "$old" ]; then new=$pid; main=$id; drawn=$(date +%s.%N); break; fi
    done
  fi
  [ -n "$drawn" ] && break
  sleep 0.01
done
[ -n "$handed" ] || fail "the installer never started (see $work/tavik-1.log)"
[ -n "$drawn" ] || fail "no new window after the installer started"
started=$(date -d "$handed" +%s.%N)
wt_track "$new"
running "$old" && fail "the old build is still running"
[ "$(readlink "/proc/$new/exe")" = "$app/bin/tavik" ] || fail "the new window is not the installed folder's program"
awk -v a="$started" -v g="${gone:-$started}" -v b="$drawn" 'BEGIN {
  printf "update walk-through: installer start to new window %.2f s (the old build took %.2f s to quit; from its end %.2f s)\n", b - a, g - a, b - g }'
sleep 2
wt_shot root "$work/shots/4-restarted.png"

wt_step "设置 → 更新 in the new build"
xdotool windowactivate "$main"
sleep 0.5
xdotool key ctrl+comma
settings_window=$(wt_window 设置) || fail "no settings window in the new build"
sleep 1
wt_click "$settings_window" 405 35
sleep 1
wt_shot "$settings_window" "$work/shots/5-new-update-tab.png"
wt_click "$settings_window" 492 213
sleep 3
wt_shot "$settings_window" "$work/shots/6-new-up-to-date.png"
grep -q '"build": *"2"' "$app/share/tavik/app-info.json" || fail "the installed folder is not build 2"

log="$XDG_STATE_HOME/tavik-updater.log"
cat "$log"
messages=$(sed 's/^[0-9T:Z-]* tavik updater: //' "$log")
expected="started current=$app staged=$XDG_DATA_HOME/tavik/updates/staged-$version-2.app pid=$old
installing into user-writable directory
updated app and relaunched"
[ "$messages" = "$expected" ] || fail "the updater log is not the three lines expected"
[ -z "$(find "$work/apps" -maxdepth 1 -name '.tavik-*')" ] || fail "the swap left folders beside tavik.app"
wt_step "done; pictures in $work/shots"
