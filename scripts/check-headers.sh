#!/usr/bin/env bash
# Compiles every header of src/ on its own, with the flags of the library it belongs to, so that
# each includes what it uses: a build in batches (CMake's unity build) hides a missing include
# whenever another file of the batch brings it first, and a build file by file (an IDE's, a
# packager's) then stops there.
#   bash scripts/check-headers.sh [build folder]   (default build/test, configured and built)
# Lists each header that does not compile with the compiler's first lines, and exits non-zero.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"

build=${1:-$TAVIK_ROOT/build/test}
if [ ! -s "$build/compile_commands.json" ]; then
  echo "tavik: no $build/compile_commands.json; configure that build first" >&2
  exit 2
fi
out="$build/header-check"
rm -rf "$out"
mkdir -p "$out"

# One shell command per header, each writing its diagnostics to a file of its own. A header takes
# the flags of the batch holding sources of its folder (or of the nearest folder above it), with
# what a syntax check does not need (sanitizers, debug information, output files) left out.
python3 - "$TAVIK_ROOT" "$build/compile_commands.json" "$out" >"$out/commands" <<'PYTHON' || exit 2
import json, os, re, shlex, sys

root, database, out = sys.argv[1:]
source_dirs = {}
for entry in json.load(open(database)):
    path = entry["file"]
    if not path.startswith(root + "/src/") and "/Unity/" not in path:
        continue
    if "/Unity/" in path:
        text = open(path).read()
        sources = re.findall(r'#include "([^"]+)"', text)
    else:
        sources = [path]
    words = shlex.split(entry["command"])
    flags = []
    skip = False
    for word in words[1:]:
        if skip:
            skip = False
            continue
        if word in ("-o", "-c", "-MF", "-MT"):
            skip = True
            continue
        if word.startswith(("-fsanitize", "-fno-sanitize", "-g", "-M")):
            continue
        flags.append(word)
    compiler = words[0]
    if os.path.basename(compiler) == "ccache":
        compiler = flags.pop(0)
    for source in sources:
        if source.startswith(root + "/src/"):
            source_dirs.setdefault(os.path.dirname(source), (compiler, flags))

headers = sorted(os.path.join(d, f) for d, _, files in os.walk(root + "/src") for f in files if f.endswith(".h"))
for header in headers:
    folder = os.path.dirname(header)
    while folder not in source_dirs and folder != root:
        folder = os.path.dirname(folder)
    if folder not in source_dirs:
        print(f"echo 'tavik: no compile flags for {header}' > {shlex.quote(out)}/$(basename {shlex.quote(header)}).log; exit 1")
        continue
    compiler, flags = source_dirs[folder]
    log = os.path.join(out, os.path.relpath(header, root).replace("/", "_") + ".log")
    # Included by a file of its own, as a source includes it (its unused constants are no news).
    command = [compiler, *flags, "-fsyntax-only", "-x", "c++", "-"]
    print("echo " + shlex.quote(f'#include "{header}"') + " | " + shlex.join(command) + " >" + shlex.quote(log)
          + " 2>&1 || { echo " + shlex.quote(os.path.relpath(header, root)) + " >>" + shlex.quote(out + "/failed")
          + "; exit 1; }")
PYTHON

# The headers include the project's and Qt's through its own include paths; each check is a
# shell of its own, run side by side.
tr '\n' '\0' <"$out/commands" | xargs -0 -P "$(tavik_jobs)" -n 1 bash -c 'eval "$1"' check
[ -s "$out/failed" ] || { echo "tavik: $(wc -l <"$out/commands") headers compile on their own"; exit 0; }
echo "tavik: these headers do not compile on their own (they must include what they use):" >&2
while read -r header; do
  echo "  $header:" >&2
  grep -m 3 'error' "$out/${header//\//_}.log" | sed 's/^/    /' >&2
done < <(sort "$out/failed")
exit 1
