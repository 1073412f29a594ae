#!/usr/bin/env bash
# Refuses an include that goes against the layers:
# - `src/core` includes no Qt Gui, Qt Quick or QML header and nothing of `app` or `platform`;
# - `src/platform` includes no Qt Quick or QML header and nothing of `app` or `core/backend`;
# - `src/updater` includes nothing of `app`;
# - each folder of `src/app` (and each file at its root) includes only itself and the folders the
#   table under "## Layers" in docs/architecture.md lets it, through `#include` or `Q_MOC_INCLUDE`.
#   A folder missing from the table, a row naming no folder, and arrows that go round are refused
#   too, so the table stays the one place the arrows are written.
# Usage: check-layers.sh [root]   (default: the repository; root holds src/ and docs/architecture.md)
set -euo pipefail
root="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"

python3 - "$root" <<'PY'
import os
import re
import sys

root = sys.argv[1]
src = os.path.join(root, "src")
app = os.path.join(src, "app")
table_file = os.path.join(root, "docs", "architecture.md")
SOURCES = (".h", ".cpp")
INCLUDE = re.compile(r'^\s*(?:#\s*include\s*|Q_MOC_INCLUDE\(\s*)[<"]([^">]+)[">]')
faults = []


def sources(folder):
    for directory, _, names in os.walk(folder):
        for name in sorted(names):
            if name.endswith(SOURCES):
                yield os.path.join(directory, name)


def includes(path):
    with open(path, encoding="utf-8", errors="replace") as text:
        for number, line in enumerate(text, 1):
            match = INCLUDE.match(line)
            if match:
                yield number, match.group(1)


def where(path, number, target):
    return f"{os.path.relpath(path, root)}:{number}: {target}"


# core and platform: what each may not include, as patterns on the included name.
BELOW = {
    "core": re.compile(r"^(QtGui|QtQml|QtQuick|QGui|QQml|QQuick|app/|platform/)"),
    "platform": re.compile(r"^(QtQml|QtQuick|QQml|QQuick|app/|core/backend/)"),
    "updater": re.compile(r"^app/"),
}
for layer, refused in BELOW.items():
    for path in sources(os.path.join(src, layer)):
        for number, target in includes(path):
            if refused.match(target):
                faults.append(where(path, number, target) + f" ({layer} includes a layer above it)")


def unit(name):
    """A folder of src/app, or a file at its root by its name without the extension."""
    return name.split(".", 1)[0]


# The table: `| \`folder\` | \`below\`, \`below\` … |` rows under the heading "## Layers", up to
# the next heading.
allowed = {}
in_layers = False
with open(table_file, encoding="utf-8") as text:
    for line in text:
        if line.startswith("## "):
            in_layers = line.strip() == "## Layers"
            continue
        if not in_layers or not line.startswith("|"):
            continue
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        names = re.findall(r"`([^`]+)`", cells[0])
        if len(cells) < 2 or not names:
            continue
        below = {unit(name) for name in re.findall(r"`([^`]+)`", cells[1])}
        for name in names:
            allowed[unit(name)] = below
if not allowed:
    faults.append(f"{os.path.relpath(table_file, root)}: no table of arrows under '## Layers'")

units = set()
for entry in sorted(os.listdir(app)):
    path = os.path.join(app, entry)
    if os.path.isdir(path):
        if any(True for _ in sources(path)):
            units.add(entry)
    elif entry.endswith(SOURCES):
        units.add(unit(entry))
for name in sorted(units - set(allowed)):
    faults.append(f"src/app/{name}: not in the table of arrows")
for name in sorted(set(allowed) - units):
    faults.append(f"the table of arrows names '{name}', which src/app does not hold")
for name, below in sorted(allowed.items()):
    for target in sorted(below - units):
        faults.append(f"the table of arrows lets '{name}' include '{target}', which src/app does not hold")

# Arrows that go round: a folder that, through the table, may include itself.
def reaches(start):
    seen, stack = set(), list(allowed.get(start, ()))
    while stack:
        name = stack.pop()
        if name not in seen:
            seen.add(name)
            stack.extend(allowed.get(name, ()))
    return seen

for name in sorted(allowed):
    if name in reaches(name):
        faults.append(f"the table of arrows goes round through '{name}'")

for entry in sorted(os.listdir(app)):
    path = os.path.join(app, entry)
    own = entry if os.path.isdir(path) else unit(entry)
    files = sources(path) if os.path.isdir(path) else ([path] if entry.endswith(SOURCES) else [])
    for file in files:
        for number, target in includes(file):
            if not target.startswith("app/"):
                continue
            parts = target[len("app/"):].split("/")
            included = parts[0] if len(parts) > 1 else unit(parts[0])
            if included != own and included not in allowed.get(own, set()):
                faults.append(where(file, number, target) + f" ({own} may not include {included})")

for fault in faults:
    print(fault)
if faults:
    print("tavik: a layer includes a layer above it (lines above)", file=sys.stderr)
    sys.exit(1)
PY
