#!/usr/bin/env bash
# The run command's update path as a user takes it on a machine without a desktop:
# TAVIK_RUN_UPDATE=1 TAVIK_RUN_XVFB=1 bash scripts/run.sh, with no sound server and no Secret
# Service, so that the script starts its private X server, PulseAudio, session bus and keyring
# beside the stand-ins. In tavik: 设置 → 更新 → 检查更新 → 立即更新; the installer swaps the folders
# and starts the new build, which must find the stand-ins still there (its own update check);
# closing it ends the script, and nothing the run started is left running. The script runs with
# SIGPIPE ignored, as under some terminals and services, and prints no broken pipes. Pictures and
# logs go to build/run-update-test.
#   bash tests/scripts/run-update-test.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/common.sh"
source "$TAVIK_ROOT/tests/support/walkthrough-session.sh"

work="$TAVIK_ROOT/build/run-update-test"
profile="$work/profile"
rm -rf "$work"
mkdir -p "$work/runtime" "$work/shots"
chmod 700 "$work/runtime"
fail() {
  echo "run update test: $*" >&2
  echo "run update test: the script's lines:" >&2
  sed 's/^/  /' "$work/run.err" >&2
  exit 1
}
# A Release tree built before (the test command's pictures build shares it) makes the run build
# nothing of tavik, and says nothing of a build from scratch.
built_before=0
[ -f "$TAVIK_ROOT/build/release/build.ninja" ] && built_before=1

# Nothing of the session this runs in: no display, no sound server, no session bus.
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM PULSE_SERVER DBUS_SESSION_BUS_ADDRESS XAUTHORITY
export XDG_RUNTIME_DIR="$work/runtime"

# Whether PID runs; an ended child not yet reaped counts as gone.
running() { local state; state=$(ps -o stat= -p "$1" 2>/dev/null) && [[ $state != Z* ]]; }
# Processes whose environment names the private profile: everything the run started.
left_running() {
  local file pid
  for file in $(grep -lsF -- "$profile/" /proc/[0-9]*/environ); do
    pid=${file#/proc/}
    pid=${pid%/environ}
    running "$pid" && echo "$pid $(cat "/proc/$pid/comm" 2>/dev/null)"
  done
  return 0
}
cleanup() {
  [ -n "${run_pid:-}" ] && running "$run_pid" && kill -TERM "$run_pid" 2>/dev/null
  for _ in $(seq 100); do [ -n "${run_pid:-}" ] && running "$run_pid" || break; sleep 0.1; done
  local pid
  for pid in $(left_running | cut -d' ' -f1); do kill -9 "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

# SIGPIPE ignored from the start, which a script cannot undo.
(
  trap '' PIPE
  TAVIK_RUN_UPDATE=1 TAVIK_RUN_XVFB=1 TAVIK_RUN_PROFILE="$profile" exec bash "$TAVIK_ROOT/scripts/run.sh"
) >"$work/run.out" 2>"$work/run.err" &
run_pid=$!

wt_step "TAVIK_RUN_UPDATE=1 bash scripts/run.sh (the newer build is packaged first)"
for _ in $(seq 36000); do
  grep -q '^tavik: tavik runs' "$work/run.err" && break
  running "$run_pid" || fail "the script ended before tavik ran"
  sleep 0.1
done
grep -q '^tavik: tavik runs' "$work/run.err" || fail "tavik did not start within an hour"
screenshot=$(sed -n 's/^tavik: a screenshot of its private X server: //p' "$work/run.err")
for assignment in $screenshot; do
  case "$assignment" in DISPLAY=* | XAUTHORITY=*) export "${assignment?}" ;; esac
done
[ -n "${DISPLAY:-}" ] || fail "the script named no private X server"
applog="$profile/state/tavik/logs/tavik.log"
old=$(pgrep -f "^$TAVIK_ROOT/build/release/installed/tavik.app/bin/tavik" | head -n 1) ||
  fail "no tavik from the installed folder"

main=$(wt_window tavik 120) || fail "no main window"
for _ in $(seq 1200); do grep -qs "update check completed" "$applog" && break; sleep 0.1; done
grep -qs "update check completed" "$applog" || fail "the update check at launch did not complete"

# Points in the settings window (560 × 540): the 更新 tab, its 检查更新 button and, once an update
# is offered, 立即更新.
# check_for_updates: 设置 → 更新 → 检查更新 over the main window (a window already open comes to
# the front); sets settings_window.
check_for_updates() {
  xdotool windowactivate "$main" key Escape 2>/dev/null || true
  xdotool windowactivate "$main" key ctrl+comma 2>/dev/null || true
  settings_window=$(wt_window 设置) || return 1
  sleep 1
  wt_click "$settings_window" 405 35
  wt_click "$settings_window" 492 213
}
# until_within <seconds> <command …>: whether the command succeeds within that time.
until_within() {
  local limit=$1
  shift
  for _ in $(seq $((limit * 10))); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
handed() { grep -qs 'validated update handed to updater' "$applog"; }
# A click that lands before the window has drawn is tried again.
wt_step "设置 → 更新 → 检查更新 → 立即更新"
for _ in 1 2 3; do
  check_for_updates || continue
  sleep 3
  wt_click "$settings_window" 80 258
  until_within 30 handed && break
done
handed || fail "立即更新 did not hand the update to the installer"

new=""
for _ in $(seq 1200); do
  for id in $(xdotool search --onlyvisible --name '^tavik$' 2>/dev/null || true); do
    pid=$(xdotool getwindowpid "$id" 2>/dev/null || true)
    if [ -n "$pid" ] && [ "$pid" != "$old" ]; then new=$pid main=$id; break; fi
  done
  [ -n "$new" ] && break
  running "$run_pid" || fail "the script ended after the old build, before the new build's window"
  sleep 0.1
done
[ -n "$new" ] || fail "no window of the new build"
[ "$(readlink "/proc/$new/exe")" = "$TAVIK_ROOT/build/release/installed/tavik.app/bin/tavik" ] ||
  fail "the new window is not the installed folder's program"
wt_shot root "$work/shots/1-new-build.png"

# The installer has ended by the time the new build checks again: the script must still run, and
# the new build must reach the update stand-in.
wt_step "检查更新 in the new build"
# (its arguments name the package staged in the profile)
for _ in $(seq 300); do pgrep -f -- "tavik-updater .*$profile/" >/dev/null || break; sleep 0.1; done
checks=$(grep -c "update check completed" "$applog")
checked() { [ "$(grep -c "update check completed" "$applog")" -gt "$checks" ] || ! running "$new"; }
for _ in 1 2 3; do
  check_for_updates || continue
  until_within 30 checked && break
done
wt_shot root "$work/shots/2-new-build-checked.png"
running "$new" || fail "the new build ended by itself"
running "$run_pid" || fail "the script ended while the new build ran"
checked || fail "the new build's update check did not complete (are the stand-ins gone?)"
grep -q '"build": *"2"' "$TAVIK_ROOT/build/release/installed/tavik.app/share/tavik/app-info.json" ||
  fail "the installed folder is not the newer build"

wt_step "close the new build's windows"
# Alt+F4: openbox asks the window in front to close, as its close button does; tavik ends with its
# last window.
new_ended() { ! running "$new"; }
for window in "$settings_window" "$main"; do
  xdotool windowactivate --sync "$window" key alt+F4 2>/dev/null || true
  gone() { ! xdotool search --onlyvisible --pid "$new" 2>/dev/null | grep -qx "$window"; }
  until_within 10 gone || true
done
until_within 30 new_ended || fail "the new build did not end with its windows"
for _ in $(seq 600); do running "$run_pid" || break; sleep 0.1; done
running "$run_pid" && fail "the script still runs 60 s after the new build was closed"
status=0
wait "$run_pid" || status=$?
run_pid=""
[ "$status" -eq 0 ] || fail "the script ended with status $status"

leftover=$(left_running)
[ -z "$leftover" ] || fail "still running after the run ended: $(echo "$leftover" | tr '\n' ' ')"
! grep -q 'Broken pipe' "$work/run.err" || fail "the script printed a broken pipe"
if [ "$built_before" -eq 1 ] && grep -q 'half an hour' "$work/run.err"; then
  fail "the script announced a build from scratch of a tree built before"
fi
wt_step "done; the script's lines in $work/run.err, pictures in $work/shots"
