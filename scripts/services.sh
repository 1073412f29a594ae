# The services that tests need, started in one place and stopped on exit; sourced by test.sh.
# Every test sees a private home: its own XDG folders under the test build, never the user's.

tavik_start_test_services() {
  local build=$1
  local home="$build/test-home"
  rm -rf "$home"
  mkdir -p "$home"/{config,data,state,cache,runtime}
  chmod 700 "$home/runtime"
  export HOME="$home"
  export XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data"
  export XDG_STATE_HOME="$home/state" XDG_CACHE_HOME="$home/cache"
  export XDG_RUNTIME_DIR="$home/runtime"
}

tavik_stop_test_services() {
  :
}
