#!/bin/sh
# Wine as the crossing emulator of the Windows test build: ctest runs every
# test program through it, and reads each one's test list through it first.
#
# A test runs once, as it is. A test list that Wine fails to read is read
# again, at most twice, with Wine's error messages on, and every failed
# attempt is told on stderr with what it printed: one CI run on a fresh
# machine saw the very first list end with status 1 and nothing printed,
# which ended the whole Windows run before any test.
case " $* " in
  *" --gtest_list_tests"*) ;;
  *) exec wine "$@" ;;
esac
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
attempt=1
while :; do
  wine "$@" > "$out" 2> "$err"
  status=$?
  if [ "$status" -eq 0 ]; then
    cat "$out"
    exit 0
  fi
  {
    echo "wine-emulator: listing $1 ended with status $status (attempt $attempt of 3); it printed:"
    cat "$out" "$err"
    echo "wine-emulator: free space where it ran and in the Wine prefix:"
    df -h . "${WINEPREFIX:-$HOME/.wine}" 2>&1
  } >&2
  [ "$attempt" -lt 3 ] || exit "$status"
  attempt=$((attempt + 1))
  export WINEDEBUG=err+all,fixme-all
  sleep 2
done
