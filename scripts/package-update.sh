#!/usr/bin/env bash
# Makes an update package: builds tavik (Release) as <version> / <build>, installs its tavik.app
# folder, seals every file, folder, link and mode of it with tavik-seal and zips it with its
# manifest beside it. The install goes into the package's own folder only: the system polkit policy
# is never written, whatever the -D options say.
#
#   bash scripts/package-update.sh <version> <build> <private key file> [cmake -D options…]
#
# The team (TAVIK_RUNTIME_TEAM_ID) and update host (TAVIK_UPDATE_HOST) come from the environment or
# the -D options; the build must trust the key's public half (-DTAVIK_SEAL_PUBLIC_KEYS=…). Writes
# build/package-<version>-<build>/tavik-<version>-<build>-linux-<arch>.zip and linux-<arch>.json.
# Every package is built in build/package (TAVIK_PACKAGE_BUILD_DIR), so that a second one of
# another build number compiles only what the number reaches.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
source "$TAVIK_ROOT/scripts/lib/package-app.sh"
# The install step sets its own umask; the ZIP and manifest are made under the same one.
umask 022

if [ $# -lt 3 ]; then
  echo "usage: $0 <version> <build> <private key file> [cmake -D options…]" >&2
  exit 2
fi
version=$1 build_number=$2 key=$3
shift 3
[[ "$version" =~ ^[0-9]+(\.[0-9]+)*$ ]] || { echo "package-update: version must be dotted digits" >&2; exit 2; }
[[ "$build_number" =~ ^[0-9]+$ ]] || { echo "package-update: build must be digits" >&2; exit 2; }
[ -r "$key" ] || { echo "package-update: cannot read the key $key" >&2; exit 2; }

# -D options win over the environment, as cmake would take them.
setting() {
  local name=$1 value=${!1:-} option
  for option in "$@"; do
    case "$option" in -D"$name"=*) value=${option#-D"$name"=} ;; esac
  done
  echo "$value"
}
team=$(setting TAVIK_RUNTIME_TEAM_ID "$@")
host=$(setting TAVIK_UPDATE_HOST "$@")
[ -n "$team" ] || { echo "package-update: TAVIK_RUNTIME_TEAM_ID is not set" >&2; exit 2; }
[ -n "$host" ] || { echo "package-update: TAVIK_UPDATE_HOST is not set" >&2; exit 2; }

tavik_ensure_packages
out="$TAVIK_ROOT/build/package-$version-$build_number"
build="${TAVIK_PACKAGE_BUILD_DIR:-$TAVIK_ROOT/build/package}"
# A fresh cache, so that no setting of an earlier package lingers; what is built stays.
rm -f "$build/CMakeCache.txt"
cmake -S "$TAVIK_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVIK_BUILD_TESTS=OFF \
  -DTAVIK_BUILD_BENCH=OFF "${TAVIK_UNITY[@]}" -DTAVIK_DEVELOPER_OVERRIDES=OFF -DTAVIK_VERSION="$version" \
  -DTAVIK_BUILD_NUMBER="$build_number" -DTAVIK_RUNTIME_TEAM_ID="$team" -DTAVIK_UPDATE_HOST="$host" "$@" \
  -DTAVIK_INSTALL_SYSTEM_POLICY=OFF >/dev/null
cmake --build "$build" -j"$(tavik_jobs)" --target tavik tavik-updater tavik-update-swap tavik-seal

root="$out/root"
tavik_install_sealed_app "$build" "$root" "$key" "$team" "$build/tools/seal/tavik-seal"

arch=$(uname -m)
name="tavik-$version-$build_number-linux-$arch.zip"
rm -f "$out/$name"
# bsdtar keeps modes and links in the ZIP as the application's own extraction reads them.
(cd "$root" && bsdtar --format zip -cf "$out/$name" tavik.app)
size=$(stat -c %s "$out/$name")
digest=$(sha256sum "$out/$name" | cut -d' ' -f1)
cat >"$out/linux-$arch.json" <<JSON
{
  "schema_version": 1,
  "app_id": "com.tavik.app",
  "version": "$version",
  "build": "$build_number",
  "package_url": "https://$host/tavik/updates/$name",
  "package_sha256": "$digest",
  "package_size": $size,
  "team_id": "$team",
  "release_notes": ""
}
JSON
echo "$out/$name"
echo "$out/linux-$arch.json"
