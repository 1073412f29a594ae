#!/usr/bin/env bash
# Runs the test command with busy processes beside it, as a shared or small CI machine has:
# one plain busy loop per core this script may use (after taskset, the cores it was given) unless
# a number is given. Its exit status is the test command's.
#   bash scripts/test-under-load.sh [busy processes]
#   taskset -c 0,1 bash scripts/test-under-load.sh
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"

busy=${1:-$(nproc)}
pids=()
stop_busy() {
  [ ${#pids[@]} -gt 0 ] && kill "${pids[@]}" 2>/dev/null
  pids=()
}
trap stop_busy EXIT
for _ in $(seq "$busy"); do
  bash -c 'while :; do :; done' &
  pids+=($!)
done
echo "tavik: $busy busy processes beside the test command" >&2
start=$(date +%s)
bash "$TAVIK_ROOT/scripts/test.sh"
rc=$?
stop_busy
echo "tavik: the test command under load took $(($(date +%s) - start)) s and exited $rc" >&2
exit "$rc"
