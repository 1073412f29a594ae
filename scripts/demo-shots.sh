#!/usr/bin/env bash
# Starts tavik once per demo stage, each on its own private X server (Xvfb) with a window manager
# (openbox), and saves a picture of its main window at the moments the stage needs. Fails when a
# stage does not start, ends early, or draws an empty or single-colour window.
#   bash scripts/demo-shots.sh [picture folder]    (default: build/release/demo-shots)
#   TAVIK_DEMO_ONLY=<regex of stage names> takes only those stages.
# It builds and uses the Release program: a sanitizer build draws too slowly for the moments a
# stage shows for a few seconds. TAVIK_DEMO_BUILD=<build folder> uses that build instead.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"

tavik_ensure_packages
build="${TAVIK_DEMO_BUILD:-$TAVIK_ROOT/build/release}"
out=$(realpath -m "${1:-$build/demo-shots}")
if [ -z "${TAVIK_DEMO_BUILD:-}" ]; then
  tavik_build_release "$build" tavik tavik-demo-grab >/dev/null
fi
tavik="$build/src/app/tavik"
grab="$build/tools/demo-grab/tavik-demo-grab"
[ -x "$tavik" ] || { echo "tavik: no program at $tavik" >&2; exit 1; }
[ -x "$grab" ] || { echo "tavik: no picture tool at $grab" >&2; exit 1; }
rm -rf "$out"
mkdir -p "$out"

# One line per stage: its name, then what to do, each in seconds after the previous marker (or the
# stage's start): "mark:REGEX" waits (up to 60 s) for a line of the program's log that matches
# REGEX (no spaces: "." stands for one), after the previous mark's line; "drawn:REGEX" waits the
# same way for the program's note that a window has its picture on screen and nothing in it
# moves, "UI preview window drawn window=<object name> size=<w>x<h>", REGEX matching from the
# object name to the end of the line (a window that never rests, a spinner, adds " moving=true";
# such a note may be a frame older than the last change, so it follows no mark).
# Drawn notes count after the last mark, in any order. "shot:T[:suffix]" saves a picture of the
# main window, "window:T:TITLE[:suffix]" one of the window with that title (a popover or a panel,
# windows of their own), "screen:T[:suffix]" one of the whole screen; "click:T:X:Y" clicks and
# "hover:T:X:Y" rests the pointer inside the main window; words starting with "--" are handed to
# the program. Each picture waits for what its stage exists to show, so that a loaded machine
# takes it late but never before it came or after it went. "wclick:T:TITLE:X:Y" clicks inside the
# window with that title; "key:T:KEYS" presses keys as xdotool names them ("ctrl+a") and
# "type:T:TEXT" types text, both into the window that has the focus.
stages=(
  # The settings' caption tab with the colour chooser open (the gear, the tab, the colour button).
  "setup drawn:main.size=640x360 shot:0 click:0:586:41 drawn:settings.size=560x540
    wclick:1:设置:154:35 wclick:2:设置:182:161 mark:caption.colour.chooser.shown
    drawn:settings.size=560x540 window:0:设置:caption-colour"
  "setup-unavailable drawn:main.size=640x360 shot:0"
  # The application picker's place on the start screen (window coordinates).
  "setup-picker drawn:main.size=640x360 click:0:320:224 mark:meeting.application.picker.shown
    drawn:meetingApplicationPickerPopover.size=[0-9]+x[0-9]+ screen:0 window:0:选择会议应用:popover"
  "dictation-setup drawn:main.size=640x360 shot:0"
  # The dictation panels are windows of their own; their meters may move all the time.
  "dictation-draft drawn:main.size=640x360 drawn:dictationDraftPanel.size=[0-9]+x[0-9]+(.moving=true)? screen:0"
  "dictation-overlay drawn:main.size=640x360(.moving=true)?
    drawn:dictationStatusPanel.size=[0-9]+x[0-9]+(.moving=true)? screen:0"
  # The start button's spinner turns all the time.
  "starting drawn:main.size=640x360(.moving=true)? shot:0"
  # The captions display hides its toolbar 3 s after the last activity; the pictures show it hidden.
  "live drawn:main.size=760x145 shot:0"
  "live-meeting drawn:main.size=760x365 shot:0"
  # The persistent warning shows on the pinned panel from 3 s after the panel is on screen until 3 s
  # after the warning is.
  "live-meeting-warning --ui-preview-display=0 mark:persistent.warning.preview.activated
    drawn:floatingCaptionPanel.size=760x365 window:0:tavik:panel"
  "live-meeting-translation-error drawn:main.size=760x365 shot:0"
  "live-meeting-long-caption drawn:main.size=760x365 shot:0"
  "live-speaker-editor mark:speaker.label.editor.shown drawn:speakerLabelEditorPopover.size=[0-9]+x[0-9]+
    drawn:main.size=760x365 shot:0 window:0:编辑说话人:popover"
  "live-long-caption drawn:main.size=760x145 shot:0"
  # The muted microphone shows on the toolbar, which stays while the pointer rests on it.
  "live-muted drawn:main.size=760x145 hover:0:380:20 mark:live.toolbar.pointer.inside=true
    drawn:main.size=760x220 shot:0"
  # The pinned stages show the panel where it goes on the display (its top-left corner at 120, 120).
  "live-pinned --ui-preview-display=0 drawn:floatingCaptionPanel.size=760x[0-9]+ screen:0"
  # Pinned until 1.5 s after the panel is first on screen, released afterwards.
  "live-pinned-cycle --ui-preview-display=0 drawn:floatingCaptionPanel.size=760x[0-9]+ screen:0:pinned
    mark:UI.preview.pinned.cycle.released drawn:main.size=760x[0-9]+ screen:0:released"
  # The second step of the cycle: the first line translated, the second not yet.
  "live-scroll mark:UI.preview.live.scroll.step=2 drawn:main.size=760x145 shot:0"
  # Posted again 5 s after the first and shown for 3 s.
  "live-transient-error mark:UI.preview.transient.notice.posted.round=2 drawn:main.size=760x145 shot:0"
  "live-streaming-preview drawn:main.size=760x145 shot:0"
  # The finishing review's spinner turns all the time.
  "finishing drawn:main.size=820x560(.moving=true)? shot:0"
  # The second speaker renamed in the batch editor (its field, the name, 应用到全文): the new name
  # sorts first, yet it keeps its place.
  "review drawn:main.size=820x560 shot:0 click:1:586:298 key:2:ctrl+a type:3:Carol click:5:714:259
    shot:7:renamed"
  "review-error drawn:main.size=820x560 shot:0"
)

# Stages whose screen is still a placeholder: their pictures are saved but may be empty. None today.
placeholders=" "

# Runs one stage on an X server of its own, so that no window covers another: $1 the stage, then
# its actions. DEMO_TAVIK, DEMO_GRAB and DEMO_OUT name the program, the picture tool and the picture
# folder.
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
  # Asks the picture tool (tools/demo-grab, which says what it answers) one thing; its answer goes
  # to $reply. It waits for markers and reads pixels itself, so that no program has to start
  # between a marker and its picture: on a loaded machine that takes longer than some of the
  # moments a stage shows.
  ask() {
    reply=""
    [ -n "${GRAB_PID:-}" ] || return 1
    printf '%s\n' "$*" >&"${GRAB[1]}" && read -r -t 90 -u "${GRAB[0]}" reply
  }
  # Saves a picture of the window titled $2 ("-root": the screen) as $1; the number of colours
  # it holds goes to $colours, or 0 when there was none to take.
  capture() {
    colours=0
    if [ "$2" = -root ]; then ask grab screen "$1"; else ask grab window "$2" "$1"; fi
    case $reply in
      saved\ *) colours=${reply#saved } ;;
      missing) ;;
      *) echo "demo-shots: $stage: no picture ${1##*/}: ${reply:-the picture tool ended}" >&2 ;;
    esac
  }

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
  local wm=$! app reply colours
  # Started before the program, so that it is ready the moment the first marker comes.
  coproc GRAB { exec "$DEMO_GRAB" "$out/$stage.log"; }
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
  start=$EPOCHREALTIME
  # The pointer starts in the middle of the screen, where it would show a tooltip in every picture.
  [ "$status" -ne 0 ] || xdotool mousemove 0 0
  if [ "$status" -eq 0 ]; then
    for action in "${actions[@]}"; do
      IFS=: read -r kind at rest <<<"$action"
      # Nothing is started between a marker and an action that follows at once.
      if [ "$at" != 0 ]; then
        sleep "$(awk -v at="$at" -v start="$start" -v now="$EPOCHREALTIME" \
          'BEGIN { d = at - (now - start); print (d > 0 ? d : 0) }')"
      fi
      if ! kill -0 "$app" 2>/dev/null; then fail "ended early (log: $out/$stage.log)"; break; fi
      if [ "$kind" = mark ] || [ "$kind" = drawn ]; then
        # Only lines after the previous mark's line, so that a marker cannot be an older line.
        local pattern=$at
        [ "$kind" = mark ] || pattern="UI preview window drawn window=$at\$"
        ask wait "$app" "$seen" 60 "$pattern"
        case $reply in
          found\ *) ;;
          *) fail "no log line matching $pattern${reply:+ ($reply)}"; break ;;
        esac
        [ "$kind" = drawn ] || seen=${reply#found }
        start=$EPOCHREALTIME
        continue
      fi
      # The pointer is moved inside the main window, looked up afresh each time: the live chrome
      # may give it a new one.
      if [ "$kind" = click ] || [ "$kind" = hover ]; then
        window=$(xdotool search --onlyvisible --name '^tavik$' | head -n 1)
        if [ -z "$window" ]; then fail "no window"; break; fi
      fi
      if [ "$kind" = wclick ]; then
        window=$(xdotool search --onlyvisible --name "^${rest%%:*}\$" | head -n 1)
        if [ -z "$window" ]; then fail "no window titled ${rest%%:*}"; break; fi
        rest=${rest#*:}
        kind=click
      fi
      case "$kind" in
        click)
          xdotool mousemove --window "$window" "${rest%%:*}" "${rest#*:}" click 1
          ;;
        hover)
          xdotool mousemove --window "$window" "${rest%%:*}" "${rest#*:}"
          ;;
        key)
          xdotool key --clearmodifiers "$rest"
          ;;
        type)
          xdotool type --delay 20 "$rest"
          ;;
        window)
          # A window of its own, drawn once it is mapped: looked up by its title.
          local title=${rest%%:*} suffix="" tries=0
          [[ $rest == *:* ]] && suffix=${rest#*:}
          local picture="$out/$stage${suffix:+-$suffix}.png"
          capture "$picture" "$title"
          until [ "$colours" -ge 4 ] || [ "$tries" -ge 300 ]; do
            sleep 0.1
            capture "$picture" "$title"
            tries=$((tries + 1))
          done
          if [ ! -s "$picture" ]; then
            fail "no window titled $title"
          elif [ "$colours" -lt 4 ]; then
            fail "an empty or single-colour window: $picture"
          fi
          ;;
        shot | screen)
          local picture="$out/$stage${rest:+-$rest}.png"
          if [ "$kind" = screen ]; then
            # A window shown for the stage (the pinned panel) may still be drawing its first frame.
            local tries=0
            capture "$picture" -root
            until [ "$colours" -ge 4 ] || [ "$tries" -ge 100 ]; do
              sleep 0.2
              capture "$picture" -root
              tries=$((tries + 1))
            done
          else
            # The main window; it may wait at most 30 s to be mapped again (it is hidden while the
            # panel is pinned).
            local tries=0
            capture "$picture" '^tavik$'
            until [ -s "$picture" ] || [ "$tries" -ge 300 ]; do
              sleep 0.1
              capture "$picture" '^tavik$'
              tries=$((tries + 1))
            done
            if [ ! -s "$picture" ]; then fail "no window"; break; fi
          fi
          if [ "$colours" -lt 4 ] && [[ "$DEMO_PLACEHOLDERS" != *" $stage "* ]]; then
            fail "an empty or single-colour window ($colours colours): $picture"
          fi
          ;;
      esac
    done
  fi
  local grabber=${GRAB_PID:-}
  kill "$app" "$wm" $grabber 2>/dev/null || true
  wait "$app" "$wm" $grabber 2>/dev/null || true
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  rm -rf "$work"
  return "$status"
}
export -f run_stage
export DEMO_TAVIK="$tavik" DEMO_GRAB="$grab" DEMO_OUT="$out" DEMO_PLACEHOLDERS="${placeholders//$'\n'/ }"

# xargs ends with a failure status when any stage failed. TAVIK_DEMO_ONLY=<regex> picks stages.
# A stage's line is handed on as one argument and split into words without globbing its patterns.
printf '%s\n' "${stages[@]//$'\n'/ }" | grep -E "^(${TAVIK_DEMO_ONLY:-.*})( |$)" |
  xargs -P "$(tavik_jobs)" -d '\n' -I{} bash -c 'set -f; run_stage $1' _ {}
echo "tavik: demo pictures saved to $out"
