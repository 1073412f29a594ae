#!/usr/bin/env bash
# Starts tavik once per demo stage, each on its own private X server (Xvfb) with a window manager
# (openbox), and saves a picture of its main window at the moments the stage needs. Fails when a
# stage does not start, ends early, or draws an empty or single-colour window.
#   bash scripts/demo-shots.sh [picture folder]    (default: build/release/demo-shots)
#   TAVIK_DEMO_ONLY=<regex of stage names> takes only those stages.
# It builds and uses the Release program: a sanitizer build draws its first frame too late for the
# stages whose animation starts at once. TAVIK_DEMO_BUILD=<build folder> uses that build instead.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"

tavik_ensure_packages
build="${TAVIK_DEMO_BUILD:-$TAVIK_ROOT/build/release}"
out=$(realpath -m "${1:-$build/demo-shots}")
if [ -z "${TAVIK_DEMO_BUILD:-}" ]; then
  cmake -S "$TAVIK_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTAVIK_BUILD_TESTS=OFF -DTAVIK_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build" -j"$(tavik_jobs)" --target tavik >/dev/null
fi
tavik="$build/src/app/tavik"
[ -x "$tavik" ] || { echo "tavik: no program at $tavik" >&2; exit 1; }
rm -rf "$out"
mkdir -p "$out"

# One line per stage: its name, then what to do, in seconds after the stage's first frame or the
# last marker: "mark:REGEX" waits (up to 60 s) for a line of the program's log that matches REGEX
# (no spaces: "." stands for one), and the following times count from the moment it came;
# "shot:T[:suffix]" saves a picture of the main window, "window:T:TITLE[:suffix]" one of the window
# with that title (a popover or a panel, windows of their own), "screen:T[:suffix]" one of the whole
# screen; "click:T:X:Y" clicks and "hover:T:X:Y" rests the pointer inside the main window; words
# starting with "--" are handed to the program. Pictures wait for what the stage exists to show,
# so that a loaded machine takes them late but never before it came or after it went.
stages=(
  "setup shot:2"
  "setup-unavailable shot:2"
  # The application picker's place on the start screen (window coordinates).
  "setup-picker click:0.5:320:224 mark:meeting.application.picker.shown shot:0.3 window:0:选择会议应用:popover"
  "dictation-setup shot:2"
  # The dictation panels are windows of their own.
  "dictation-draft screen:2"
  "dictation-overlay screen:2"
  "starting shot:2"
  "live shot:4"
  "live-meeting shot:4"
  # The persistent warning shows for 3 s on the pinned panel.
  "live-meeting-warning --ui-preview-display=0 mark:persistent.warning.preview.activated window:1.2:tavik:panel"
  "live-meeting-translation-error shot:4"
  "live-meeting-long-caption shot:4"
  "live-speaker-editor mark:speaker.label.editor.shown shot:0.3 window:0:编辑说话人:popover"
  "live-long-caption shot:4"
  # The muted microphone shows on the toolbar, which stays while the pointer rests on it.
  "live-muted hover:0:380:20 mark:live.toolbar.pointer.inside=true shot:1.5"
  # The pinned stages show the panel where it goes on the display (its top-left corner at 120, 120).
  "live-pinned --ui-preview-display=0 screen:4"
  # Pinned until 1.5 s, released afterwards.
  "live-pinned-cycle --ui-preview-display=0 screen:0.8:pinned mark:UI.preview.pinned.cycle.released screen:2.5:released"
  # The second step of the cycle: the first line translated, the second not yet.
  "live-scroll mark:UI.preview.live.scroll.step=2 shot:1.5"
  # Posted again at 5 s (after the first frame) and shown for 3 s.
  "live-transient-error mark:UI.preview.transient.notice.posted.round=2 shot:1"
  "live-streaming-preview shot:4"
  # The window grows to the review's size after it shows, and its first frame at that size takes
  # a while on a loaded machine.
  "finishing shot:3"
  "review shot:3"
  "review-error shot:3"
)

# Stages whose screen is still a placeholder: their pictures are saved but may be empty. None today.
placeholders=" "

# Runs one stage on an X server of its own, so that no window covers another: $1 the stage, then
# its actions. DEMO_TAVIK and DEMO_OUT name the program and the picture folder.
run_stage() {
  local stage=$1
  shift
  local work out=$DEMO_OUT status=0 word
  local -a arguments=() actions=()
  for word in "$@"; do
    if [[ $word == --* ]]; then arguments+=("$word"); else actions+=("$word"); fi
  done
  work=$(mktemp -d)
  fail() { echo "demo-shots: $stage: $*" >&2; status=1; }

  # -displayfd picks a free display number itself, so that stages can start side by side.
  Xvfb -displayfd 1 -screen 0 1280x900x24 -nolisten tcp >"$work/display" 2>/dev/null &
  local server=$! waited=0
  until [ -s "$work/display" ]; do
    sleep 0.1
    waited=$((waited + 1))
    if [ "$waited" -ge 100 ]; then echo "demo-shots: $stage: no X server" >&2; kill "$server"; return 1; fi
  done
  export DISPLAY=":$(head -n 1 "$work/display")"
  export HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state" \
    XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  openbox >/dev/null 2>&1 &
  local wm=$! app
  # A sanitizer build is ended by a signal, so leaks are not looked for; the keyboard library's
  # strndup reads past a string end that the strict check would count as an error.
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0:strict_string_checks=0" \
    "$DEMO_TAVIK" --ui-preview="$stage" "${arguments[@]}" >"$out/$stage.log" 2>&1 &
  app=$!

  # Time runs from the stage being entered, which the program logs.
  waited=0
  until grep -q "UI preview mode active stage=$stage" "$out/$stage.log" 2>/dev/null; do
    if ! kill -0 "$app" 2>/dev/null; then fail "did not start (log: $out/$stage.log)"; break; fi
    if [ "$waited" -ge 600 ]; then fail "did not start within 60 s"; break; fi
    sleep 0.1
    waited=$((waited + 1))
  done
  local start window="" action kind at rest seen=0
  start=$(date +%s.%N)
  # A loaded machine draws the first frame late; the actions then count from that frame, so that
  # a click does not reach a window that is not drawn yet and a picture does not catch its fade-in.
  if [ "$status" -eq 0 ]; then
    # The pointer starts in the middle of the screen, where it would show a tooltip in every picture.
    xdotool mousemove 0 0
    # import waits for ever on a window that is not mapped (the main window once pinned), so the
    # window is looked up afresh each time and each picture has a time limit.
    local drawn="" first
    while :; do
      first=$(xdotool search --onlyvisible --name '^tavik$' | head -n 1)
      if [ -n "$first" ] && timeout 3 import -window "$first" "$work/first.png" 2>/dev/null &&
        [ "$(identify -format '%k' "$work/first.png")" -ge 4 ]; then
        drawn=$(date +%s.%N)
        break
      fi
      awk -v start="$start" -v now="$(date +%s.%N)" 'BEGIN { exit !(now - start > 10) }' && break
      sleep 0.1
    done
    if [ -n "$drawn" ]; then
      start=$(awk -v start="$start" -v drawn="$drawn" 'BEGIN { printf "%.3f", (drawn - start > 1 ? drawn - 1 : start) }')
    fi
  fi
  if [ "$status" -eq 0 ]; then
    for action in "${actions[@]}"; do
      IFS=: read -r kind at rest <<<"$action"
      sleep "$(awk -v at="$at" -v start="$start" -v now="$(date +%s.%N)" \
        'BEGIN { d = at - (now - start); print (d > 0 ? d : 0) }')"
      if ! kill -0 "$app" 2>/dev/null; then fail "ended early (log: $out/$stage.log)"; break; fi
      if [ "$kind" = mark ]; then
        # Only lines after the previous marker's count, so that a marker cannot be an older line.
        local pattern=$at tries=0 found=""
        until found=$(tail -n "+$((seen + 1))" "$out/$stage.log" 2>/dev/null | grep -nE "$pattern" | head -n 1) &&
          [ -n "$found" ]; do
          if ! kill -0 "$app" 2>/dev/null || [ "$tries" -ge 600 ]; then break; fi
          sleep 0.1
          tries=$((tries + 1))
        done
        [ -n "$found" ] || { fail "no log line matching $pattern"; break; }
        seen=$((seen + ${found%%:*}))
        start=$(date +%s.%N)
        continue
      fi
      # A screen or window picture needs no main window: it is hidden while the panel is pinned.
      if [ "$kind" != screen ] && [ "$kind" != window ]; then
        [ -n "$window" ] || window=$(xdotool search --onlyvisible --name '^tavik$' | head -n 1)
        if [ -z "$window" ]; then fail "no window"; break; fi
      fi
      case "$kind" in
        click)
          xdotool mousemove --window "$window" "${rest%%:*}" "${rest#*:}" click 1
          ;;
        hover)
          xdotool mousemove --window "$window" "${rest%%:*}" "${rest#*:}"
          ;;
        window)
          # A window of its own, drawn once it is mapped: looked up by its title.
          local title=${rest%%:*} suffix="" shown="" tries=0
          [[ $rest == *:* ]] && suffix=${rest#*:}
          local picture="$out/$stage${suffix:+-$suffix}.png"
          until [ -n "$shown" ] && timeout 5 import -window "$shown" "$picture" 2>/dev/null &&
            [ "$(identify -format '%k' "$picture")" -ge 4 ] || [ "$tries" -ge 50 ]; do
            sleep 0.1
            shown=$(xdotool search --onlyvisible --name "^$title\$" | head -n 1)
            tries=$((tries + 1))
          done
          if [ -z "$shown" ] || [ ! -s "$picture" ]; then
            fail "no window titled $title"
          elif [ "$(identify -format '%k' "$picture")" -lt 4 ]; then
            fail "an empty or single-colour window: $picture"
          fi
          ;;
        shot | screen)
          local picture="$out/$stage${rest:+-$rest}.png" colours
          if [ "$kind" = screen ]; then
            # A window shown for the stage (the pinned panel) may still be drawing its first frame.
            local tries=0
            until timeout 5 import -window root "$picture" && [ "$(identify -format '%k' "$picture")" -ge 4 ] ||
              [ "$tries" -ge 5 ]; do
              sleep 0.2
              tries=$((tries + 1))
            done
          else
            timeout 5 import -window "$window" "$picture" || true
          fi
          colours=$(identify -format '%k' "$picture")
          if [ "$colours" -lt 4 ] && [[ "$DEMO_PLACEHOLDERS" != *" $stage "* ]]; then
            fail "an empty or single-colour window ($colours colours): $picture"
          fi
          ;;
      esac
    done
  fi
  kill "$app" "$wm" 2>/dev/null || true
  wait "$app" "$wm" 2>/dev/null || true
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  rm -rf "$work"
  return "$status"
}
export -f run_stage
export DEMO_TAVIK="$tavik" DEMO_OUT="$out" DEMO_PLACEHOLDERS="${placeholders//$'\n'/ }"

# xargs ends with a failure status when any stage failed. TAVIK_DEMO_ONLY=<regex> picks stages.
printf '%s\n' "${stages[@]}" | grep -E "^(${TAVIK_DEMO_ONLY:-.*})( |$)" | xargs -P "$(tavik_jobs)" -I{} bash -c 'run_stage {}'
echo "tavik: demo pictures saved to $out"
