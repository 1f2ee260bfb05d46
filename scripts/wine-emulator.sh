#!/bin/sh
# Wine as the crossing emulator of the Windows test build: ctest runs every
# test program through it, and reads each one's test list through it first.
#
# Wine now and then fails to start a program at all: it ends with status 1
# before the program's first line, and prints nothing (seen about once in
# 2,000 starts on 2 cores, and once on a CI machine, for the very first test
# list, which ended the whole Windows run). A test program always prints its
# header first, so a run that ends with an error and printed nothing never
# ran: it is started again, at most twice, with Wine's error messages on,
# and each such start is told on stderr. A run that printed anything, or
# that succeeded, is passed on as it is.
out=$(mktemp) err=$(mktemp)
pid=
trap 'rm -f "$out" "$err"' EXIT
# ctest ends a test that runs past its time limit: the program goes with it.
trap '[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; exit 143' TERM INT HUP
attempt=1
while :; do
  wine "$@" > "$out" 2> "$err" &
  pid=$!
  wait "$pid"
  status=$?
  pid=
  if [ "$status" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ] || [ "$attempt" -ge 3 ]; then
    cat "$out"
    cat "$err" >&2
    exit "$status"
  fi
  {
    echo "wine-emulator: $1 ended with status $status before it printed anything (start $attempt of 3);"
    echo "wine-emulator: free space where it ran and in the Wine prefix:"
    df -h . "${WINEPREFIX:-$HOME/.wine}" 2>&1
  } >&2
  attempt=$((attempt + 1))
  export WINEDEBUG=err+all,fixme-all
  sleep 1
done
