#!/usr/bin/env bash
# Compiler launcher for several build trees built at once (scripts/test.sh):
# each compile takes one token from the pipe named by ORVANE_COMPILE_SLOTS
# and gives it back when done, so all trees together run no more compilers
# than the pipe holds tokens, however many jobs each build tool starts.
# Waiting is a blocking read: no polling. Without the pipe it only runs the
# command, so a tree configured by the test script still builds on its own.
#
#   compile_slot.sh COMPILER ARG...
slots=${ORVANE_COMPILE_SLOTS:-}
if [ -z "$slots" ] || [ ! -p "$slots" ]; then
  exec "$@"
fi
exec 9<>"$slots"
IFS= read -r -n 1 -u 9 token
"$@"
status=$?
printf '%s' "$token" >&9
exit "$status"
