#!/usr/bin/env bash
# Formats the tracked C++ sources (src, tools, tests, bench) in place by .clang-format.
#   bash scripts/format.sh           rewrites the files that differ
#   bash scripts/format.sh --check   lists them instead and exits non-zero if there are any
# The layout depends on the formatter's version: the one of scripts/packages.txt.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"

check=0
case "${1:-}" in
  "") ;;
  --check) check=1 ;;
  *) echo "usage: bash scripts/format.sh [--check]" >&2; exit 2 ;;
esac

formatter=clang-format-14
if ! command -v "$formatter" >/dev/null; then
  echo "tavik: $formatter is missing (apt-get install clang-format-14)" >&2
  exit 1
fi

cd "$TAVIK_ROOT"
mapfile -t files < <(git ls-files -- 'src/*.cpp' 'src/*.h' 'tools/*.cpp' 'tools/*.h' 'tests/*.cpp' 'tests/*.h' \
  'bench/*.cpp' 'bench/*.h')
if [ "$check" -eq 0 ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 50 "$formatter" -i
  exit 0
fi
# One formatter run for all files: each difference is a warning naming its file.
unformatted=$(printf '%s\0' "${files[@]}" | xargs -0 -n 50 "$formatter" --dry-run 2>&1 |
  sed -n 's/^\(.*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)
[ -z "$unformatted" ] && exit 0
echo "$unformatted"
exit 1
