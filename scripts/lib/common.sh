# Shared by the scripts of this folder; sourced, not run.

TAVIK_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# Installs whatever scripts/packages.txt lists and the machine lacks.
tavik_ensure_packages() {
  local wanted pkg missing=()
  local -A installed=()
  wanted=$(grep -v -E '^\s*(#|$)' "$TAVIK_ROOT/scripts/packages.txt")
  # One question for all of them: one per package takes a quarter of a minute.
  # shellcheck disable=SC2086
  while read -r pkg; do
    installed[$pkg]=1
  done < <(dpkg-query -W -f='${Status} ${Package}\n' $wanted 2>/dev/null |
    awk '$1 == "install" && $2 == "ok" && $3 == "installed" { print $4 }')
  for pkg in $wanted; do
    [ -n "${installed[$pkg]:-}" ] || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "tavik: installing ${missing[*]}" >&2
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

tavik_jobs() {
  [ -n "${TAVIK_JOBS:-}" ] && { echo "$TAVIK_JOBS"; return; }
  nproc 2>/dev/null || echo 2
}

# Compiling the sources in batches parses each header once per batch instead of once per file,
# which is most of the work from scratch; every build of the scripts from scratch uses it.
TAVIK_UNITY=(-DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=8)

# The sanitizer builds (the tests' and the race detector's) are compiled by clang, which makes
# them in half the time GCC takes; the programs people run are GCC's, and so are the pictures'.
TAVIK_SANITIZER_COMPILER=(-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14)

# tavik_configure_release <build folder> [-D…]: the optimised build of the run command and of the
# test command's pictures, one configuration for both (they share build/release). Its installed
# folder is a private one: its polkit policy stays inside it. Developer overrides let the run
# command's private profile point tavik at the stand-ins; without the TAVIK_DEV_* variables they
# change nothing.
tavik_configure_release() {
  local dir=$1
  shift
  cmake -S "$TAVIK_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVIK_BUILD_TESTS=OFF \
    -DTAVIK_INSTALL_SYSTEM_POLICY=OFF -DTAVIK_DEVELOPER_OVERRIDES=ON "${TAVIK_UNITY[@]}" "$@"
}

# tavik_build_release <build folder> <target …>: that build's targets, e.g. the optimised program
# the pictures are taken of (a sanitizer build draws too slowly for the moments a stage shows for
# a few seconds).
tavik_build_release() {
  local dir=$1
  shift
  tavik_configure_release "$dir" && cmake --build "$dir" -j"$(tavik_jobs)" --target "$@"
}
