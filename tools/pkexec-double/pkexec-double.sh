#!/bin/sh
# Stands in for pkexec where no authorization agent can answer (headless test machines): records
# the argument vector it was given, NUL-separated, in $PKEXEC_DOUBLE_RECORD and exits with
# $PKEXEC_DOUBLE_STATUS (0 authorized and done, 126 prompt dismissed, 127 not authorized).
# It runs nothing itself. With $PKEXEC_DOUBLE_ANSWER set, a root test plays the authorization
# agent: it runs the recorded vector as root and writes its exit status into that file, which
# this double waits for (up to two minutes) and exits with; what the program wrote to its standard
# error, left in "$PKEXEC_DOUBLE_ANSWER-stderr", goes to this double's as pkexec passes it on.
printf '%s\0' "$@" > "${PKEXEC_DOUBLE_RECORD:?}"
if [ -n "${PKEXEC_DOUBLE_ANSWER:-}" ]; then
  tries=0
  while [ ! -s "$PKEXEC_DOUBLE_ANSWER" ]; do
    tries=$((tries + 1))
    [ "$tries" -le 1200 ] || exit 127
    sleep 0.1
  done
  [ ! -f "$PKEXEC_DOUBLE_ANSWER-stderr" ] || cat "$PKEXEC_DOUBLE_ANSWER-stderr" >&2
  exit "$(cat "$PKEXEC_DOUBLE_ANSWER")"
fi
exit "${PKEXEC_DOUBLE_STATUS:-0}"
