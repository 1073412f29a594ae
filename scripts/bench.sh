#!/usr/bin/env bash
# Builds the benchmarks (Release, no sanitizers) and runs them. Arguments go to each benchmark.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"

tavik_ensure_packages

build="$TAVIK_ROOT/build/bench"
cmake -S "$TAVIK_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVIK_BUILD_TESTS=OFF
cmake --build "$build" -j"$(tavik_jobs)"

for bench in "$build"/bench/tavik_*_bench; do
  "$bench" "$@"
done
