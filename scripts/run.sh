#!/usr/bin/env bash
# Builds tavik (Release) and starts it in a private profile whose backend is the stand-in backend
# on 127.0.0.1, so that it works without a backend of your own. Where the machine has no sound
# server or no Secret Service (a server without a desktop), it starts private ones, with a virtual
# microphone and a sample meeting application playing speech. Closing tavik stops all of it.
#   bash scripts/run.sh [tavik arguments]                    private profile under build/release/profile
#   bash scripts/run.sh --normal-profile [tavik arguments]   your own settings and services, no stand-in
#   bash scripts/run.sh --installed [...]                    runs tavik from an installed tavik.app
#                                                            (build/release/installed/tavik.app)
#   TAVIK_RUN_UPDATE=1 bash scripts/run.sh                   the installed folder, with a newer signed
#                                                            build on offer to 设置 → 更新 (packaged in
#                                                            build/run-update-package first)
# Without a display it stops with advice, unless TAVIK_RUN_XVFB=1 asks for a private X server.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
source "$TAVIK_ROOT/scripts/lib/run-session.sh"

normal_profile=0
installed=0
while [ "${1:-}" = "--normal-profile" ] || [ "${1:-}" = "--installed" ]; do
  if [ "$1" = "--normal-profile" ]; then normal_profile=1; else installed=1; fi
  shift
done
# The update is installed into the installed folder, as a user's would be.
if [ "${TAVIK_RUN_UPDATE:-0}" = 1 ] && [ "$normal_profile" -eq 0 ]; then installed=1; fi
tavik_run_check_display || exit 2

tavik_ensure_packages

build="$TAVIK_ROOT/build/release"
[ -f "$build/build.ninja" ] || tavik_run_note "building tavik (Release) in $build from scratch: about half an hour on two cores"
# The same configuration as the test command's pictures build, which shares the folder, so that
# after the test command a run builds little or nothing.
tavik_configure_release "$build" >/dev/null
program="$build/src/app/tavik"
targets=(tavik tavik-standin-backend tavik-standin-feedback tavik-standin-downloads tavik-seal)
[ "$installed" -eq 0 ] || targets+=(tavik-updater tavik-update-swap)
# Says so only when there is something to build (the dry run always names the check of the
# source lists and the configure it cannot rule out; the configure has just run).
if [ -n "$(cmake --build "$build" --target "${targets[@]}" -- -n |
  grep -v -e 'Re-checking globbed directories' -e 'Re-running CMake' | grep -m 1 '^\[')" ]; then
  tavik_run_note "building tavik (Release) in $build"
fi
cmake --build "$build" -j"$(tavik_jobs)" --target "${targets[@]}"
if [ "$installed" -eq 1 ]; then
  # Afresh: an update installed by an earlier run left its newer build there.
  rm -rf "$build/installed"
  cmake --install "$build" --prefix "$build/installed" >/dev/null
  program="$build/installed/tavik.app/bin/tavik"
fi

trap tavik_run_stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

logs="${XDG_STATE_HOME:-$HOME/.local/state}/tavik/logs"
if [ "$normal_profile" -eq 1 ]; then
  if tavik_run_needs_xvfb; then
    TAVIK_RUN_RUNTIME=$(mktemp -d "${TMPDIR:-/tmp}/tavik-run.XXXXXX")
    tavik_run_start_xvfb
  fi
else
  # TAVIK_RUN_PROFILE: another folder for the private profile (the test command's walk-through).
  profile="${TAVIK_RUN_PROFILE:-$build/profile}"
  mkdir -p "$profile/config/tavik" "$profile/data" "$profile/state" "$profile/cache"
  export XDG_CONFIG_HOME="$profile/config" XDG_DATA_HOME="$profile/data" XDG_STATE_HOME="$profile/state" \
    XDG_CACHE_HOME="$profile/cache"
  logs="$XDG_STATE_HOME/tavik/logs"
  tavik_run_begin "$profile"
  if tavik_run_needs_xvfb; then tavik_run_start_xvfb; fi
  if tavik_run_sound_server_answers; then
    tavik_run_note "using this session's sound server"
  else
    tavik_run_start_sound "$profile/sample-audio"
  fi
  if tavik_run_secret_service_answers; then
    tavik_run_note "using this session's Secret Service"
  else
    tavik_run_start_keyring
  fi

  standin_log="$profile/standin-backend.log"
  # Its segments get a translation shortly after and report recognition times, as a backend's do.
  "$build/tools/standin-backend/tavik-standin-backend" --port 0 \
    --script "$TAVIK_ROOT/tools/standin-backend/run-script.json" >"$standin_log" 2>&1 &
  standin_pid=$!
  tavik_run_track "$standin_pid" tavik-standin-backend
  url=$(tavik_run_wait_for_origin "$standin_log" "$standin_pid" http) ||
    { tavik_run_note "the stand-in backend did not start (see $standin_log)"; exit 1; }

  # The private profile's preferences: the stand-in's address, reached directly, unless the
  # profile chose the local runtime; whatever else was set in it stays.
  tavik_run_point_profile_at "$profile/config/tavik/tavik.conf" "$url"
  tavik_run_note "stand-in backend at $url; private profile in $profile"
  tavik_run_start_feedback_standin "$build" "$profile"
  tavik_run_start_download_standin "$build" "$profile"
  tavik_run_start_update_standin "$build" "$profile" || exit 1
  tavik_run_note "to start tavik with your normal profile instead: bash scripts/run.sh --normal-profile"
fi

# In the background, so that a signal to this script reaches the trap at once and closes tavik too.
# tavik writes its log to its file; what it prints besides (its log lines again, the toolkit's
# messages) goes to a file of this run, so that the terminal keeps this script's own lines.
[ "$installed" -eq 0 ] || tavik_run_note "running the installed folder ${program%/bin/tavik}"
mkdir -p "$logs"
output="$logs/run-output.log"
tavik_run_start_marked "$program" "$@" >"$output" 2>&1
tavik_pid=$!
tavik_run_track "$tavik_pid" tavik
tavik_run_note "tavik runs; its log: $logs/tavik.log (what it prints: $output)"
if [ -n "$TAVIK_RUN_SCREENSHOT" ]; then
  tavik_run_note "a screenshot of its private X server: $TAVIK_RUN_SCREENSHOT"
fi
tavik_run_note "close tavik or press Ctrl+C to stop it and everything this run started"
status=0
wait "$tavik_pid" || status=$?
# After 立即更新 the installer and then the new build it starts run on (tavik starts the installer
# before it exits): the stand-ins stay until they end.
if [ "$installed" -eq 1 ] && tavik_run_marked_run; then
  tavik_run_note "what tavik started still runs (an update being installed, or the new build);" \
    "the stand-ins stay until it ends"
  while tavik_run_marked_run; do sleep 0.5; done
  tavik_run_note "the new build has ended"
fi
exit "$status"
