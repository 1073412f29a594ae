# What the run command starts around tavik where the machine lacks it (an X server on request, a
# sound server with a sample meeting, a Secret Service), and stops again when tavik exits.
# Sourced by run.sh, not run.
source "$(dirname "${BASH_SOURCE[0]}")/pulse.sh"
source "$(dirname "${BASH_SOURCE[0]}")/keyring.sh"

# "pid program" of everything started, stopped in reverse order. The ledger file keeps a copy, so
# that the next run stops what a killed run left behind.
TAVIK_RUN_STARTED=()
TAVIK_RUN_LEDGER=""
# A private folder for sockets, pid files and the throwaway keyring; removed at the end.
TAVIK_RUN_RUNTIME=""
# A mark in tavik's environment, which whatever it starts inherits: the update's installer and the
# new build the installer starts, each in a process session of its own and, while the installer
# swaps the folders, from paths outside the installed folder. Whatever holds it ends with the run.
TAVIK_RUN_MARK=""
# How to take a screenshot of the private X server, once one runs.
TAVIK_RUN_SCREENSHOT=""

tavik_run_note() {
  echo "tavik: $*" >&2
}

tavik_run_track() {
  TAVIK_RUN_STARTED+=("$1 $2")
  if [ -n "$TAVIK_RUN_LEDGER" ]; then echo "$1 $2" >>"$TAVIK_RUN_LEDGER"; fi
}

tavik_run_stop_all() {
  local i entry
  # First tavik's own processes, which use the stand-ins stopped after them.
  while read -r entry; do
    tavik_stop_process "${entry%% *}" "${entry#* }"
  done < <(tavik_run_marked_programs)
  for ((i = ${#TAVIK_RUN_STARTED[@]} - 1; i >= 0; i--)); do
    entry=${TAVIK_RUN_STARTED[i]}
    tavik_stop_process "${entry%% *}" "${entry#* }"
  done
  # A signal can land while a daemon starts, before its pid is tracked.
  if [ -n "$TAVIK_RUN_RUNTIME" ]; then XDG_RUNTIME_DIR="$TAVIK_RUN_RUNTIME" tavik_pulse_stop; fi
  tavik_stop_keyring
  if [ ${#TAVIK_RUN_STARTED[@]} -gt 0 ]; then tavik_run_note "stopped what this run started"; fi
  TAVIK_RUN_STARTED=()
  if [ -n "$TAVIK_RUN_LEDGER" ]; then rm -f "$TAVIK_RUN_LEDGER"; fi
  if [ -n "$TAVIK_RUN_RUNTIME" ]; then rm -rf "$TAVIK_RUN_RUNTIME"; fi
  TAVIK_RUN_LEDGER="" TAVIK_RUN_RUNTIME=""
}

# Takes PROFILE for this run: refuses while another run command uses it, stops what a killed run
# left behind, and makes the private runtime folder (under the profile when socket paths fit).
tavik_run_begin() {
  local profile=$1 ledger="$1/run-started" owner entry
  if [ -s "$ledger" ]; then
    owner=$(head -n1 "$ledger")
    owner=${owner%% *}
    if [ "$owner" != "$$" ] && tr '\0' ' ' <"/proc/$owner/cmdline" 2>/dev/null | grep -q 'scripts/run\.sh'; then
      tavik_run_note "another run command (pid $owner) uses the private profile $profile; close that tavik first"
      return 1
    fi
    local left=0
    while read -r entry; do
      tavik_process_running "${entry%% *}" && left=1
      tavik_stop_process "${entry%% *}" "${entry#* }"
    done < <(tail -n +2 "$ledger" | tac)
    if [ "$left" -eq 1 ]; then tavik_run_note "stopped what an earlier, interrupted run had left running"; fi
  fi
  TAVIK_RUN_LEDGER=$ledger
  echo "$$ run" >"$ledger"

  TAVIK_RUN_RUNTIME="$profile/runtime"
  # A Unix socket's path holds at most 107 bytes; PulseAudio's lies two levels down.
  if [ ${#TAVIK_RUN_RUNTIME} -gt 90 ]; then
    TAVIK_RUN_RUNTIME=$(mktemp -d "${TMPDIR:-/tmp}/tavik-run.XXXXXX")
  else
    rm -rf "$TAVIK_RUN_RUNTIME"
    mkdir -p "$TAVIK_RUN_RUNTIME"
  fi
  chmod 700 "$TAVIK_RUN_RUNTIME"
}

# Whether there is no display at all (a platform chosen with QT_QPA_PLATFORM counts as one).
tavik_run_needs_xvfb() {
  [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]
}

# True when tavik can show a window. Otherwise explains how to give it a display, unless
# TAVIK_RUN_XVFB=1 lets the run command start its own X server.
tavik_run_check_display() {
  tavik_run_needs_xvfb || return 0
  [ "${TAVIK_RUN_XVFB:-}" = 1 ] && return 0
  cat >&2 <<'TEXT'
tavik: there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set), so tavik cannot open its window.
Start it under a display, for example:
  TAVIK_RUN_XVFB=1 bash scripts/run.sh    this script starts a private X server (Xvfb) and says how to look at it
  xvfb-run -a -s "-screen 0 1280x800x24" bash scripts/run.sh
  ssh -X user@this-machine, then bash scripts/run.sh    your own X display, forwarded
TEXT
  return 1
}

# An Xvfb on a free display, reachable only with the cookie in the runtime folder; exports DISPLAY
# and XAUTHORITY.
tavik_run_start_xvfb() {
  local auth="$TAVIK_RUN_RUNTIME/Xauthority" number="$TAVIK_RUN_RUNTIME/xvfb-display"
  local log="$TAVIK_RUN_RUNTIME/xvfb.log" cookie pid
  cookie=$(mcookie)
  # The server accepts every cookie in its file, whichever display it names; its own display
  # number is known only once it runs.
  xauth -q -f "$auth" add :0 . "$cookie" 2>/dev/null
  # A session of its own: Ctrl+C must not end it before tavik.
  setsid Xvfb -displayfd 3 -auth "$auth" -nolisten tcp -screen 0 1280x800x24 3>"$number" >"$log" 2>&1 &
  pid=$!
  tavik_run_track "$pid" Xvfb
  for _ in $(seq 100); do
    grep -q . "$number" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! grep -q . "$number"; then
    tavik_run_note "the private X server did not start:"
    cat "$log" >&2
    return 1
  fi
  export DISPLAY=":$(tr -d '\n' <"$number")" XAUTHORITY="$auth"
  xauth -q -f "$auth" add "$DISPLAY" . "$cookie" 2>/dev/null
  # Dictation sends its text to the window the window manager names active: a bare server names none.
  if command -v openbox >/dev/null; then
    setsid openbox --sm-disable >"$TAVIK_RUN_RUNTIME/openbox.log" 2>&1 &
    tavik_run_track "$!" openbox
  fi
  TAVIK_RUN_SCREENSHOT="DISPLAY=$DISPLAY XAUTHORITY=$auth import -window root tavik.png"
  tavik_run_note "started a private X server (Xvfb) on DISPLAY=$DISPLAY with openbox"
}

# Whether a sound server answers, asked without letting the client library spawn one.
tavik_run_sound_server_answers() {
  PULSE_CLIENTCONFIG=<(echo 'autospawn = no') timeout 5 pactl info >/dev/null 2>&1
}

# Whether the session bus has a Secret Service, running or ready to be started by the bus. The bus
# is the one tavik would use; none is started just to ask.
tavik_run_secret_service_answers() {
  local bus=${DBUS_SESSION_BUS_ADDRESS:-} reply
  if [ -z "$bus" ] && [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -S "$XDG_RUNTIME_DIR/bus" ]; then
    bus="unix:path=$XDG_RUNTIME_DIR/bus"
  fi
  [ -n "$bus" ] || return 1
  local ask=(timeout 5 dbus-send --bus="$bus" --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus)
  reply=$("${ask[@]}" org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null) || return 1
  [[ $reply == *"boolean true"* ]] && return 0
  reply=$("${ask[@]}" org.freedesktop.DBus.ListActivatableNames 2>/dev/null) || return 1
  [[ $reply == *'"org.freedesktop.secrets"'* ]]
}

# Speech for the sample meeting (English and Chinese) and for the virtual microphone (Chinese),
# made once into DIR as bare 16 kHz mono samples.
tavik_run_make_sample_audio() {
  local dir=$1
  [ -s "$dir/meeting.raw" ] && [ -s "$dir/microphone.raw" ] && return 0
  mkdir -p "$dir"
  # Headroom, so that resampling does not clip.
  tavik_speech en "Good morning everyone. Let's go through last week's progress first." \
      "$dir/meeting-en.raw" gain -3 pad 0 1 &&
    tavik_speech zh "好的。这周我们修复了十二个问题，下周三之前可以发布。" "$dir/meeting-zh.raw" gain -3 pad 0 2 &&
    tavik_speech zh "我这边听得很清楚。测试环境已经准备好了，我们可以开始。" "$dir/microphone-new.raw" gain -3 pad 0 2 &&
    cat "$dir/meeting-en.raw" "$dir/meeting-zh.raw" >"$dir/meeting-new.raw" &&
    mv "$dir/meeting-new.raw" "$dir/meeting.raw" &&
    mv "$dir/microphone-new.raw" "$dir/microphone.raw" &&
    rm -f "$dir/meeting-en.raw" "$dir/meeting-zh.raw"
}

# A private PulseAudio in the runtime folder: a virtual speaker (the default sink), a virtual
# microphone (the default source) that hears speech in a loop, and a sample meeting application
# playing speech in a loop to the speaker. Speech is made once into AUDIO_DIR.
tavik_run_start_sound() {
  local audio=$1 log="$TAVIK_RUN_RUNTIME/pulseaudio.log"
  if ! tavik_run_make_sample_audio "$audio"; then
    tavik_run_note "the sample speech could not be made with espeak-ng and sox"
    return 1
  fi
  if ! XDG_RUNTIME_DIR="$TAVIK_RUN_RUNTIME" tavik_pulse_start "$log" speaker="Virtual Speaker" \
      mic_feed="Microphone Feed"; then
    tavik_run_note "the private PulseAudio did not start (see $log)"
    return 1
  fi
  tavik_run_track "$(cat "$TAVIK_RUN_RUNTIME/pulse/pid")" pulseaudio
  if ! { tavik_pulse_add_microphone virtual_mic mic_feed \
      'device.description="Virtual Microphone" device.form_factor=internal' &&
      pactl set-default-source virtual_mic && pactl set-default-sink speaker; }; then
    tavik_run_note "the private PulseAudio's virtual devices could not be set up (see $log)"
    return 1
  fi

  # Each player in a session of its own, as the daemons are: Ctrl+C reaches only this script,
  # which closes tavik before what tavik uses.
  local raw=(--raw --format=s16le --rate=16000 --channels=1)
  # The loops end when their player is stopped; where the run was started with SIGPIPE ignored, cat
  # then says so, which is no news.
  while cat "$audio/meeting.raw" 2>/dev/null; do :; done |
    setsid pacat "${raw[@]}" --client-name="tavik sample meeting" --stream-name="meeting audio" &
  tavik_run_track $! pacat
  # The microphone's feed stands for what a real microphone hears, not for an application:
  # without a process id, tavik does not offer it among the meeting applications.
  while cat "$audio/microphone.raw" 2>/dev/null; do :; done |
    PULSE_PROP='application.process.id=0' setsid pacat "${raw[@]}" --device=mic_feed \
      --client-name="tavik microphone feed" --stream-name="microphone speech" &
  tavik_run_track $! pacat
  tavik_run_note "no sound server answered; started a private PulseAudio ($PULSE_SERVER, log $log)" \
    "with a virtual microphone hearing speech in a loop, and a sample meeting application," \
    "\"tavik sample meeting\", playing speech in a loop"
}

# A private session bus with gnome-keyring's Secret Service for this run only: its keyring, in
# the runtime folder, is unlocked by a random password and goes away when tavik exits.
tavik_run_start_keyring() {
  local password ok=0
  password=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
  XDG_RUNTIME_DIR="$TAVIK_RUN_RUNTIME" XDG_DATA_HOME="$TAVIK_RUN_RUNTIME/keyring-data" \
    tavik_start_keyring "$password" || ok=$?
  [ -n "$TAVIK_DBUS_PID" ] && tavik_run_track "$TAVIK_DBUS_PID" dbus-daemon
  [ -n "$TAVIK_KEYRING_PID" ] && tavik_run_track "$TAVIK_KEYRING_PID" gnome-keyring-daemon
  [ "$ok" -eq 0 ] || return 1
  tavik_run_note "no Secret Service answered; started a private D-Bus session bus ($DBUS_SESSION_BUS_ADDRESS)" \
    "with gnome-keyring's Secret Service; keys saved in it last until tavik exits"
}

# Points the preferences file CONF at the stand-in backend URL, reached directly. A profile that
# chose the local runtime keeps its address, and the other preferences stay as they were.
tavik_run_point_profile_at() {
  local conf=$1 url=$2
  if grep -qx 'backend.localRuntime=true' "$conf" 2>/dev/null; then
    tavik_run_note "the private profile uses the local runtime (服务 → 本地) and keeps it; the stand-in backend at $url is there for 远程"
    return 0
  fi
  [ -f "$conf" ] || printf '[General]\n' >"$conf"
  grep -qx '\[General\]' "$conf" || sed -i '1i [General]' "$conf"
  sed -i -e '/^backend\.serverURL=/d' -e '/^backend\.networkRoute=/d' \
    -e "/^\[General\]\$/a backend.serverURL=$url\nbackend.networkRoute=direct" "$conf"
}

# The origin (SCHEME://127.0.0.1:<port>) that a stand-in started as PID prints into LOG once it
# listens; fails when it ends first or does not say within 10 s.
tavik_run_wait_for_origin() {
  local log=$1 pid=$2 scheme=$3 url=""
  for _ in $(seq 1 100); do
    url=$(grep -o "$scheme://127\.0\.0\.1:[0-9]*" "$log" || true)
    [ -n "$url" ] && { echo "$url"; return 0; }
    kill -0 "$pid" 2>/dev/null || { cat "$log" >&2; return 1; }
    sleep 0.1
  done
  return 1
}

# The feedback stand-in for the private profile: HTTPS on 127.0.0.1 with a certificate from a CA
# made for this run, a throwaway credential, and the feedback it accepts kept in PROFILE/feedback.
# tavik (a developer build) takes its origin, credential and CA from the TAVIK_DEV_FEEDBACK_*
# variables exported here.
tavik_run_start_feedback_standin() {
  local build=$1 profile=$2 log="$2/standin-feedback.log" url="" pid password
  bash "$TAVIK_ROOT/tools/standin-feedback/make-test-ca.sh" "$profile/feedback-tls"
  password=$(openssl rand -hex 10 | cut -c1-19)
  TAVIK_STANDIN_FEEDBACK_USER=tavik-client TAVIK_STANDIN_FEEDBACK_PASSWORD="$password" \
    "$build/tools/standin-feedback/tavik-standin-feedback" --port 0 --cert "$profile/feedback-tls/server.pem" \
    --key "$profile/feedback-tls/server.key" --store "$profile/feedback" >"$log" 2>&1 &
  pid=$!
  tavik_run_track "$pid" tavik-standin-feedback
  url=$(tavik_run_wait_for_origin "$log" "$pid" https) || { tavik_run_note "the feedback stand-in did not start (see $log)"; return 1; }
  export TAVIK_DEV_FEEDBACK_HOST=${url#https://} TAVIK_DEV_FEEDBACK_USER=tavik-client \
    TAVIK_DEV_FEEDBACK_PASSWORD="$password" TAVIK_DEV_FEEDBACK_CA_FILE="$profile/feedback-tls/ca.pem"
  tavik_run_note "feedback stand-in at $url; what it accepts is kept in $profile/feedback"
}

# The download service for the private profile: HTTPS on a free port of 127.0.0.1 with a CA made
# for this run, serving a sealed runtime package made from the stand-in backend (with a throwaway
# key kept in the profile) and a model catalog of three small models, one of them a package.
# tavik (a developer build) finds it through TAVIK_LOCAL_MLX_MANIFEST_URL and TAVIK_DEV_DOWNLOAD_*,
# and trusts the package through TAVIK_DEV_RUNTIME_TEAM_ID and TAVIK_DEV_RUNTIME_SEAL_KEYS.
tavik_run_start_download_standin() {
  local build=$1 profile=$2 served="$2/downloads-served" team=TAVIKDEV01 port log pid key public
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  rm -rf "$served" && mkdir -p "$served/tavik/runtime" "$served/models" "$profile/downloads-work/runtime"
  key="$profile/runtime-seal.key"
  [ -f "$key" ] || "$build/tools/seal/tavik-seal" keygen "$key" >"$profile/runtime-seal.pub"
  public=$(tr -d '[:space:]' <"$profile/runtime-seal.pub")
  cp "$build/tools/standin-backend/tavik-standin-backend" "$profile/downloads-work/runtime/tavik-local-mlx"
  echo "0.2.0-standin" >"$profile/downloads-work/runtime/version.txt"
  TAVIK_SEAL="$build/tools/seal/tavik-seal" bash "$TAVIK_ROOT/scripts/package-runtime.sh" --key "$key" --team "$team" \
    --url "https://127.0.0.1:$port/tavik/runtime/tavik-local-mlx.zip" "$profile/downloads-work/runtime" \
    "$served/tavik/runtime/tavik-local-mlx.zip" >"$served/tavik/runtime/manifest.json" 2>/dev/null
  # Three small models: two as lists of files, the summary model as a package.
  mkdir -p "$served/models/mlx-whisper-small/config" "$served/models/mlx-qwen2.5-1.5b" "$profile/downloads-work/summary"
  head -c 3000000 /dev/urandom >"$served/models/mlx-whisper-small/weights.npz"
  echo '{"model": "whisper-small"}' >"$served/models/mlx-whisper-small/config/config.json"
  head -c 2000000 /dev/urandom >"$served/models/mlx-qwen2.5-1.5b/model.safetensors"
  head -c 1000000 /dev/urandom >"$profile/downloads-work/summary/model.safetensors"
  # Entries named as they are: a "./" entry would be refused by the checked extraction.
  (cd "$profile/downloads-work/summary" && bsdtar --format zip -cf "$served/models/mlx-qwen2.5-1.5b-summary.zip" model.safetensors)
  log="$profile/standin-downloads.log"
  # TAVIK_RUN_DOWNLOADS_SCRIPT: a route script for the service, e.g. to make a model drip slowly
  # enough to cancel its download.
  local script=()
  [ -z "${TAVIK_RUN_DOWNLOADS_SCRIPT:-}" ] || script=(--script "$TAVIK_RUN_DOWNLOADS_SCRIPT")
  "$build/tools/standin-downloads/tavik-standin-downloads" --folder "$served" --port "$port" \
    --tls-dir "$profile/downloads-tls" --model-catalog "${script[@]}" >"$log" 2>&1 &
  pid=$!
  tavik_run_track "$pid" tavik-standin-downloads
  tavik_run_wait_for_origin "$log" "$pid" https >/dev/null ||
    { tavik_run_note "the download stand-in did not start (see $log)"; return 1; }
  export TAVIK_LOCAL_MLX_MANIFEST_URL="https://127.0.0.1:$port/tavik/runtime/manifest.json" \
    TAVIK_DEV_DOWNLOAD_HOST="127.0.0.1:$port" TAVIK_DEV_DOWNLOAD_CA_FILE="$profile/downloads-tls/test-ca.pem" \
    TAVIK_DEV_RUNTIME_TEAM_ID="$team" TAVIK_DEV_RUNTIME_SEAL_KEYS="$public"
  # The runtime inherits tavik's environment: it translates as the stand-in backend does.
  export TAVIK_STANDIN_RUNTIME_SCRIPT="$TAVIK_ROOT/tools/standin-backend/run-script.json"
  tavik_run_note "download stand-in at https://127.0.0.1:$port (runtime and three models; log: $log)"
}

# The update service for the private profile, on the download stand-in (call after
# tavik_run_start_download_standin): tavik's check (设置 → 更新 → 检查更新) reads
# /tavik/updates/linux-<arch>.json there. It offers the build BUILD runs, so the check answers that
# tavik is up to date; with TAVIK_RUN_UPDATE=1 it offers a newer build (the next build number),
# packaged by scripts/package-update.sh in its own Release tree (build/run-update-package; the first
# time that is a build from scratch, about 25 minutes on two cores) and sealed with the profile's
# throwaway key, so that 立即更新 installs it into the installed folder.
tavik_run_start_update_standin() {
  local build=$1 profile=$2 served="$2/downloads-served/tavik/updates" team=TAVIKDEV01 arch version number
  local offered package digest size url log werror
  arch=$(uname -m)
  version=$(sed -n 's/^TAVIK_VERSION:STRING=//p' "$build/CMakeCache.txt")
  number=$(sed -n 's/^TAVIK_BUILD_NUMBER:STRING=//p' "$build/CMakeCache.txt")
  mkdir -p "$served"
  offered=$number
  # Nothing to download while the offer is the running build: a placeholder the check never fetches.
  url="https://$TAVIK_DEV_DOWNLOAD_HOST/tavik/updates/none.zip" digest=$(printf '0%.0s' $(seq 64)) size=1
  if [ "${TAVIK_RUN_UPDATE:-0}" = 1 ]; then
    offered=$((number + 1))
    log="$profile/update-package.log"
    local fresh=""
    [ -f "$TAVIK_ROOT/build/run-update-package/build.ninja" ] ||
      fresh=" (the first time a Release build of its own, much of it from the compiler cache)"
    tavik_run_note "packaging the newer build $version ($offered) for the update stand-in in build/run-update-package$fresh;" \
      "log: $log"
    # The compiled-in host and keys stay the same from run to run, so that a second run rebuilds
    # nothing; developer overrides stay on in the new build, so that it keeps this profile's
    # stand-ins (the port of this run among them). The warnings setting is the running build's, so
    # that the compiler cache serves what the two builds share.
    werror=$(sed -n 's/^TAVIK_WERROR:BOOL=//p' "$build/CMakeCache.txt")
    TAVIK_PACKAGE_BUILD_DIR="$TAVIK_ROOT/build/run-update-package" bash "$TAVIK_ROOT/scripts/package-update.sh" \
      "$version" "$offered" "$profile/runtime-seal.key" -DTAVIK_RUNTIME_TEAM_ID="$team" -DTAVIK_UPDATE_HOST=127.0.0.1 \
      -DTAVIK_SEAL_PUBLIC_KEYS="$TAVIK_DEV_RUNTIME_SEAL_KEYS" -DTAVIK_DOWNLOAD_CA_FILE="$TAVIK_DEV_DOWNLOAD_CA_FILE" \
      -DTAVIK_DEVELOPER_OVERRIDES=ON -DTAVIK_WERROR="${werror:-OFF}" 2>&1 |
      tavik_run_build_progress "$log" "packaging the newer build" ||
      { tavik_run_note "the newer build could not be packaged (see $log)"; return 1; }
    tavik_run_note "packaged the newer build"
    package=$(tail -n 2 "$log" | head -n 1)
    cp "$package" "$served/"
    url="https://$TAVIK_DEV_DOWNLOAD_HOST/tavik/updates/${package##*/}"
    digest=$(sha256sum "$package" | cut -d' ' -f1)
    size=$(stat -c %s "$package")
  fi
  cat >"$served/linux-$arch.json" <<JSON
{
  "schema_version": 1,
  "app_id": "com.tavik.app",
  "version": "$version",
  "build": "$offered",
  "package_url": "$url",
  "package_sha256": "$digest",
  "package_size": $size,
  "team_id": "$team",
  "release_notes": "run 命令提供的试用构建，用来体验一次完整的更新。"
}
JSON
  export TAVIK_DEV_UPDATE_HOST="$TAVIK_DEV_DOWNLOAD_HOST"
  if [ "$offered" = "$number" ]; then
    tavik_run_note "update stand-in at https://$TAVIK_DEV_UPDATE_HOST offers the running build $version ($number): 检查更新 finds tavik up to date;" \
      "TAVIK_RUN_UPDATE=1 offers a newer one"
  else
    tavik_run_note "update stand-in at https://$TAVIK_DEV_UPDATE_HOST offers build $version ($offered): 设置 → 更新 → 立即更新 installs it" \
      "into the installed folder $build/installed/tavik.app"
  fi
}

# Starts tavik (PROGRAM and its arguments) in the background with this run's mark; $! is its pid.
tavik_run_start_marked() {
  TAVIK_RUN_MARK="tavik-run-$$-$(od -An -tx1 -N8 /dev/urandom | tr -d ' \n')"
  TAVIK_RUN_MARK=$TAVIK_RUN_MARK "$@" &
}

# Whether what tavik started still runs. Asked twice, a moment apart, before it says no: a process
# that hands over to the next (the installer starting the new build) may end while a look reads
# the process list, from which its successor, started meanwhile, is still missing.
tavik_run_marked_run() {
  [ -n "$(tavik_run_marked_programs)" ] && return 0
  sleep 0.5
  [ -n "$(tavik_run_marked_programs)" ]
}

# "pid program" of every running process that holds this run's mark: tavik and what it started.
tavik_run_marked_programs() {
  local file pid comm
  [ -n "$TAVIK_RUN_MARK" ] || return 0
  for file in $(grep -lszx -- "TAVIK_RUN_MARK=$TAVIK_RUN_MARK" /proc/[0-9]*/environ); do
    pid=${file#/proc/}
    pid=${pid%/environ}
    comm=$(cat "/proc/$pid/comm" 2>/dev/null) || continue
    tavik_process_running "$pid" && echo "$pid $comm"
  done
}

# Copies a build's output from stdin to LOG and tells the terminal how far it got, at every tenth
# of its steps, as WHAT: step N of M.
tavik_run_build_progress() {
  local log=$1 what=$2 line step total tenth shown=-1
  while IFS= read -r line; do
    printf '%s\n' "$line"
    if [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]]; then
      step=${BASH_REMATCH[1]} total=${BASH_REMATCH[2]}
      tenth=$((step * 10 / total))
      if [ "$tenth" -ne "$shown" ]; then
        shown=$tenth
        tavik_run_note "$what: step $step of $total"
      fi
    fi
  done >"$log"
}
