#!/usr/bin/env bash
# Packages a local runtime folder for download: seals it with tavik-seal, zips it under
# "tavik.app/libexec/local-mlx/" and prints the manifest that names the package.
#
#   scripts/package-runtime.sh --key <private key file> --team <team> --url <package URL> \
#       <runtime folder> <output.zip>
#
# The folder holds "tavik-local-mlx" and "version.txt" at its top; the version is read from the
# latter. TAVIK_SEAL names the tavik-seal program (default: the Release build's).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seal="${TAVIK_SEAL:-$root/build/release/tools/seal/tavik-seal}"
key="" team="" url=""
while [ $# -gt 0 ]; do
  case "$1" in
    --key) key="$2"; shift 2 ;;
    --team) team="$2"; shift 2 ;;
    --url) url="$2"; shift 2 ;;
    --) shift; break ;;
    -*) echo "unknown option: $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
if [ -z "$key" ] || [ -z "$team" ] || [ -z "$url" ] || [ $# -ne 2 ]; then
  echo "usage: $0 --key <file> --team <team> --url <package URL> <runtime folder> <output.zip>" >&2
  exit 2
fi
folder="$1" output="$2"
[ -x "$seal" ] || { echo "tavik-seal not found at $seal (set TAVIK_SEAL)" >&2; exit 1; }
[ -f "$folder/tavik-local-mlx" ] && [ -f "$folder/version.txt" ] ||
  { echo "$folder lacks tavik-local-mlx or version.txt" >&2; exit 1; }
version="$(tr -d '[:space:]' < "$folder/version.txt")"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The seal goes into a copy, so that the folder given stays as it was.
mkdir -p "$work/tavik.app/libexec"
cp -a "$folder" "$work/tavik.app/libexec/local-mlx"
# A folder made under umask 002 is packaged as one made under 022: tavik-seal refuses group or other
# write and set-id bits.
chmod -R go-w,ug-s "$work/tavik.app/libexec/local-mlx"
"$seal" sign --key "$key" --team "$team" "$work/tavik.app/libexec/local-mlx" >&2

rm -f "$output"
output="$(cd "$(dirname "$output")" && pwd)/$(basename "$output")"
(cd "$work" && bsdtar --format zip -cf "$output" tavik.app)
digest="$(sha256sum "$output" | cut -d' ' -f1)"

python3 - "$version" "$url" "$digest" "$team" <<'EOF'
import json, sys
version, url, digest, team = sys.argv[1:]
print(json.dumps({"schema_version": 2, "runtime": {
    "version": version, "package_url": url, "package_sha256": digest,
    "entrypoint": "tavik.app/libexec/local-mlx/tavik-local-mlx", "team_id": team}}, indent=2))
EOF
