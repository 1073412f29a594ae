# The install-and-seal step of an update package; sourced by scripts/package-update.sh and run on its
# own by the swap program's tests. Sourced, not run.

# Installs BUILD's tavik.app under PREFIX (the tree is emptied first) and seals it with the private
# KEY of TEAM, using the tavik-seal program SEAL. Runs in a subshell with umask 022: the seal records
# every mode, and a root-owned installation drops group and other write, so a tree made under the
# caller's umask 002 could never be installed there (and tavik-seal refuses it).
tavik_install_sealed_app() (
  set -euo pipefail
  local build=$1 prefix=$2 key=$3 team=$4 seal=$5
  umask 022
  rm -rf "$prefix"
  cmake --install "$build" --prefix "$prefix" >/dev/null
  "$seal" sign --key "$key" --team "$team" --app "$prefix/tavik.app"
)
