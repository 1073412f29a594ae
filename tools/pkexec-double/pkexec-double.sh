#!/bin/sh
# Stands in for pkexec where no authorization agent can answer (headless test machines): records
# the argument vector it was given, NUL-separated, in $PKEXEC_DOUBLE_RECORD and exits with
# $PKEXEC_DOUBLE_STATUS (0 authorized and done, 126 prompt dismissed, 127 not authorized).
# It runs nothing: the swap program is tested on its own.
printf '%s\0' "$@" > "${PKEXEC_DOUBLE_RECORD:?}"
exit "${PKEXEC_DOUBLE_STATUS:-0}"
