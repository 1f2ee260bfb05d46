#!/bin/sh
# Runs one test command in a network namespace of its own with only the
# loopback interface up, so suites that bind 127.0.0.1:5000 run side by
# side and none of them can reach another host.
#
#   run_isolated.sh --probe          exits 0 when isolation works here
#   run_isolated.sh COMMAND [ARG...] runs COMMAND isolated, with its status
#
# As root the namespace is made directly, so the tests keep the real root
# (mounting a tmpfs, dropping to nobody); any other user gets a user
# namespace in which it is mapped to root.
set -eu

if [ "$(id -u)" = 0 ]; then
  isolate="unshare --net"
else
  isolate="unshare --map-root-user --net"
fi

if [ "${1:-}" = "--probe" ]; then
  # shellcheck disable=SC2086
  exec $isolate sh -c 'ip link set lo up && ip -o link show up | grep -q "^[0-9]*: lo:"' >/dev/null 2>&1
fi

# shellcheck disable=SC2086
exec $isolate sh -c 'ip link set lo up && exec "$@"' run_isolated "$@"
