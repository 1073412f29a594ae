#!/usr/bin/env bash
# The layer check passes the repository and refuses, on a copy of its sources, each include planted
# against the layers: one in every folder of src/app, the model in the folders that must not see
# it, core and platform reaching up, a folder the table does not know, and a table that goes round.
# Usage: layer-check-test.sh <repository>
set -uo pipefail
repo=$1
check="$repo/scripts/check-layers.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

if ! out=$(bash "$check" "$repo" 2>&1); then
  fail "the repository is refused:"
  echo "$out" >&2
fi

# One copy of the sources, planted at once with every case below, each in a file of its own: the
# check names every fault it finds, so one run shows whether each case is refused.
mkdir -p "$work/root/docs"
cp -r "$repo/src" "$work/root/src"
cp "$repo/docs/architecture.md" "$work/root/docs/"
cases=()

# plant <new file relative to the copy's root> <line> [text the refusal must hold; default: the file]
plant() {
  local file=$1 line=$2 text=${3:-$1}
  if [ -e "$work/root/$file" ]; then
    fail "$file exists already"
    return
  fi
  mkdir -p "$(dirname "$work/root/$file")"
  printf '%s\n' "$line" >"$work/root/$file"
  cases+=("$text")
}

# Every folder of src/app, planted with an include of the shell, which only main.cpp may include
# (the shell itself with the demo's).
for folder in "$repo"/src/app/*/; do
  name=$(basename "$folder")
  if [ "$name" = shell ]; then
    plant "src/app/shell/PlantedDemo.cpp" '#include "app/demo/UIPreviewDirector.h"'
  else
    plant "src/app/$name/PlantedShell.cpp" '#include "app/shell/LaunchArguments.h"'
  fi
done

# The model, from the folders the model drives, also by name for the meta-object compiler.
for name in review capture window export recording meeting session setup connection notice live demo speakers; do
  plant "src/app/$name/PlantedModel.h" '#include "app/model/AppModel.h"'
done
plant "src/app/live/PlantedModelMoc.h" 'Q_MOC_INCLUDE("app/model/AppModel.h")'
# A cycle between two folders that exist today.
plant "src/app/meeting/PlantedSession.cpp" '#include "app/session/MeetingSession.h"'
plant "src/app/PlantedAtRoot.cpp" '#include "core/util/Clock.h"' "src/app/PlantedAtRoot: not in the table"
plant "src/core/util/PlantedGui.h" '#include <QtGui/QImage>'
plant "src/core/util/PlantedApp.h" '#include "app/meeting/MeetingContent.h"'
plant "src/platform/paths/PlantedBackend.h" '#include "core/backend/TavikClient.h"'
plant "src/platform/paths/PlantedQml.h" '#include <QQmlEngine>'
plant "src/updater/PlantedApp.h" '#include "app/update/ApplicationUpdateManager.h"'
plant "src/app/unlisted/Planted.h" '#include "core/util/Clock.h"' "src/app/unlisted: not in the table"

if out=$(bash "$check" "$work/root" 2>&1); then
  fail "the planted includes pass"
fi
for text in "${cases[@]}"; do
  grep -qF "$text" <<<"$out" || fail "not refused: $text"
done
if [ "$failures" -gt 0 ]; then
  echo "$out" >&2
fi
rm -rf "$work/root/src"
cp -r "$repo/src" "$work/root/src"

# A table whose arrows go round: the meeting may include the session, which includes the meeting.
sed -i 's/^| `meeting` | /| `meeting` | `session`, /' "$work/root/docs/architecture.md"
if ! grep -q '^| `meeting` | `session`, ' "$work/root/docs/architecture.md"; then
  fail "the table has no row for meeting"
elif out=$(bash "$check" "$work/root" 2>&1) || ! grep -q "goes round" <<<"$out"; then
  fail "a table that goes round passes: $out"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures case(s) failed" >&2
  exit 1
fi
echo "layer check: every planted include refused"
