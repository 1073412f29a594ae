#!/usr/bin/env bash
# The complete uninstall as a user meets it, on a private desktop (Xvfb + openbox) with a private
# Secret Service (gnome-keyring on its own D-Bus bus) and a throwaway home: tavik.app (Release) is
# installed in ~/Apps, a key is stored, tavik has written its settings and logs; 设置 → 卸载 →
# 完全卸载 tavik → 完全卸载; tavik quits, the trash holds tavik.app with its .trashinfo, the four data
# folders and the key are gone, the updater log stays. Pictures and logs go to
# build/uninstall-walkthrough.
#   bash tests/app/uninstall/uninstall-walkthrough.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/lib/common.sh"
source "$TAVIK_ROOT/scripts/lib/keyring.sh"
source "$TAVIK_ROOT/tests/support/walkthrough-session.sh"

work="$TAVIK_ROOT/build/uninstall-walkthrough"
build="${TAVIK_PACKAGE_BUILD_DIR:-$TAVIK_ROOT/build/package}"
rm -rf "$work"
mkdir -p "$work/shots"
fail() { echo "uninstall walk-through: $*" >&2; exit 1; }

# The packages' build (scripts/package-update.sh), with no update service: nothing else to offer.
rm -f "$build/CMakeCache.txt"
cmake -S "$TAVIK_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVIK_BUILD_TESTS=OFF \
  -DTAVIK_BUILD_BENCH=OFF -DTAVIK_DEVELOPER_OVERRIDES=OFF -DTAVIK_INSTALL_SYSTEM_POLICY=OFF >/dev/null
cmake --build "$build" -j"$(tavik_jobs)" --target tavik tavik-updater tavik-update-swap >/dev/null

cleanup() { tavik_stop_keyring; wt_stop_session; }
trap cleanup EXIT
wt_start_session "$work"
cmake --install "$build" --prefix "$HOME/Apps" >/dev/null
app="$HOME/Apps/tavik.app"
tavik_start_keyring
lookup() { secret-tool lookup user client-api-key server com.tavik.app.backend 2>/dev/null || true; }
printf '%s' tk-walkthrough-0123456789 |
  secret-tool store --label="tavik API key" user client-api-key server com.tavik.app.backend type plaintext
[ "$(lookup)" = tk-walkthrough-0123456789 ] || fail "the key was not stored"
# What earlier use left: a meeting, a cached file and the updater's log beside tavik's own.
mkdir -p "$XDG_DATA_HOME/tavik/meetings/m1" "$XDG_CACHE_HOME/tavik"
echo '{}' >"$XDG_DATA_HOME/tavik/meetings/m1/meeting.json"
echo x >"$XDG_CACHE_HOME/tavik/cached"
echo "2026-01-01T00:00:00Z tavik updater: updated app and relaunched" >"$XDG_STATE_HOME/tavik-updater.log"

wt_step "start $app"
"$app/bin/tavik" >"$work/tavik.log" 2>&1 &
tavik=$!
wt_track "$tavik"
main=$(wt_window tavik 60) || fail "no main window (see $work/tavik.log)"
sleep 2
for target in "$XDG_DATA_HOME/tavik" "$XDG_STATE_HOME/tavik" "$XDG_CACHE_HOME/tavik" "$XDG_CONFIG_HOME/tavik"; do
  [ -d "$target" ] || fail "tavik did not make $target"
done
wt_shot root "$work/shots/1-started.png"

# Points in the settings window (560 × 540): the 卸载 tab, its 完全卸载 tavik button, the dialog's
# 完全卸载 button.
wt_step "设置 → 卸载"
xdotool windowactivate "$main"
sleep 0.5
xdotool key ctrl+comma
settings_window=$(wt_window 设置) || fail "no settings window"
sleep 1
wt_click "$settings_window" 489 35
sleep 1
wt_shot "$settings_window" "$work/shots/2-uninstall-tab.png"

wt_step "完全卸载 tavik"
wt_click "$settings_window" 96 315
sleep 1
wt_shot "$settings_window" "$work/shots/3-confirmation.png"

wt_step "完全卸载 (confirm)"
wt_click "$settings_window" 415 315
status=0
for _ in $(seq 300); do kill -0 "$tavik" 2>/dev/null || break; sleep 0.1; done
kill -0 "$tavik" 2>/dev/null && { wt_shot root "$work/shots/4-still-running.png"; fail "tavik did not quit"; }
wait "$tavik" || status=$?
wt_step "tavik quit with status $status"
wt_shot root "$work/shots/4-after.png"

for target in "$XDG_DATA_HOME/tavik" "$XDG_STATE_HOME/tavik" "$XDG_CACHE_HOME/tavik" "$XDG_CONFIG_HOME/tavik"; do
  [ ! -e "$target" ] || fail "$target is still there"
done
[ -z "$(lookup)" ] || fail "the key is still in the Secret Service"
[ -f "$XDG_STATE_HOME/tavik-updater.log" ] || fail "the updater log went too"
[ ! -e "$app" ] || fail "tavik.app is still in ~/Apps"
trashed="$XDG_DATA_HOME/Trash/files/tavik.app"
[ -x "$trashed/bin/tavik" ] || fail "the trash does not hold tavik.app"
grep -qx "Path=$app" "$XDG_DATA_HOME/Trash/info/tavik.app.trashinfo" || fail "no .trashinfo naming $app"
# Restorable: the trash entry says where it came from, and moving it back gives a whole folder.
mv "$trashed" "$app" && [ -x "$app/bin/tavik" ] && [ -f "$app/share/tavik/app-info.json" ] ||
  fail "tavik.app could not be put back"
wt_step "done: data, settings, logs and key gone, tavik.app was in the trash and is back; pictures in $work/shots"
ls -la "$XDG_DATA_HOME/Trash/info" "$XDG_STATE_HOME"
