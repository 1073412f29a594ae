#!/usr/bin/env bash
# Builds tavik (Release) and starts it. Arguments go to tavik.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"

tavik_ensure_packages

build="$TAVIK_ROOT/build/release"
cmake -S "$TAVIK_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTAVIK_BUILD_TESTS=OFF -DTAVIK_BUILD_BENCH=OFF
cmake --build "$build" -j"$(tavik_jobs)"

exec "$build/src/app/tavik" "$@"
