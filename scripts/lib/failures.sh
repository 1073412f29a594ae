# Shared by the test scripts; sourced, not run.
#
# CI shows only the end of a run's output, so the run ends with why each failed test failed, not
# only that a stage did.

# tavik_ctest BUILD LABEL [ctest arguments]: runs ctest on BUILD; when it fails, notes why (below).
tavik_ctest() {
  local build=$1 label=$2 rc
  shift 2
  rm -f "$build/Testing/Temporary/LastTest.log"
  # The status goes through a file: the callers differ in errexit and pipefail.
  { ctest --test-dir "$build" --output-on-failure --no-tests=error "$@" 2>&1; echo $? >"$build/ctest-status"; } |
    tee "$build/ctest-output.txt"
  rc=$(cat "$build/ctest-status")
  [ "$rc" -eq 0 ] || tavik_note_failures "$build" "$label"
  return "$rc"
}

# tavik_note_failures BUILD LABEL: appends to BUILD/failed-tests.txt, for each test that failed in
# the last ctest run on BUILD, its name, its time and the lines of its output that say why
# (assertions, sanitizer reports, crashes), then how its output ended. When ctest failed before
# any test did (a program whose cases could not be listed), the end of ctest's own output.
tavik_note_failures() {
  local build=$1 label=$2 log
  log="$build/Testing/Temporary/LastTest.log"
  if [ ! -f "$log" ] || ! grep -q '^Test Failed\.$' "$log"; then
    echo "$label: ctest failed before any test did; the end of its output:" >>"$build/failed-tests.txt"
    tail -n 25 "$build/ctest-output.txt" | sed 's/^/    /' >>"$build/failed-tests.txt"
    return 0
  fi
  sed -n '/^The following tests FAILED:/,$p' "$build/ctest-output.txt" | grep -E '^\s+[0-9]+ - ' |
    sed "s/^\s*/$label: /" >>"$build/failed-tests.txt"
  awk -v label="$label" '
    function flush_failed(   i, shown) {
      printf "%s: %s (%s)\n", label, name, took
      shown = 0
      for (i = 1; i <= n && shown < 30; i++)
        if (lines[i] ~ /Failure|Expected|Which is|Value of|Actual:|[Ee]rror|FAILED|Sanitizer|what\(\)|[Aa]ssert|[Tt]imeout|timed out|SIG[A-Z]+|Abort|Segmentation/) {
          print "    " lines[i]; shown++
        }
      print "    … output ended with:"
      for (i = (n > 5 ? n - 4 : 1); i <= n; i++) print "    " lines[i]
    }
    /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); name = $0; n = 0; inside = 0; next }
    /^Output:$/ { inside = 1; getline; next }
    /^<end of output>$/ { inside = 0; next }
    inside { lines[++n] = substr($0, 1, 300); next }
    /^Test time = / { took = $4 " s"; next }
    /^Test Failed\.$/ { flush_failed() }
  ' "$log" >>"$build/failed-tests.txt"
}
