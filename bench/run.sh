#!/usr/bin/env bash
# Builds Release into build-bench and prints the benchmark table (figures
# only, never a failure on a time). QUICK=1 for the short run of the test log;
# RESULTS=1 also writes the table into bench/RESULTS.md; ONLY=mp4 (or a
# comma-separated list of groups, see bench.py --help) measures only those;
# BEFORE=path/to/an/earlier/orvane adds that build as a side of the queue group.
# Orvane takes port 5000: as root, the run gets a private network namespace
# of its own, so nothing else on the machine is disturbed.
set -euo pipefail
cd "$(dirname "$0")/.."
# BENCH_BUILD_DIR and BENCH_BUILD_TYPE let the test run reuse its own build.
BUILD_DIR=${BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE="${BENCH_BUILD_TYPE:-Release}" -DBUILD_TESTING=ON >/dev/null
cmake --build "$BUILD_DIR" -j"${JOBS:-6}" --target orvane orvane_bench >/dev/null
args=("$BUILD_DIR/src/orvane")
if [ "${QUICK:-0}" = 1 ]; then args+=(--quick); fi
if [ "${RESULTS:-0}" = 1 ]; then args+=(--results bench/RESULTS.md); fi
if [ -n "${ONLY:-}" ]; then args+=(--only "$ONLY"); fi
if [ -n "${BEFORE:-}" ]; then args+=(--before "$BEFORE"); fi
if [ "$(id -u)" = 0 ] && sh tests/run_isolated.sh --probe; then
  exec sh tests/run_isolated.sh python3 bench/bench.py "${args[@]}"
fi
echo "not root: running on the machine's own loopback, port 5000 must be free" >&2
exec python3 bench/bench.py "${args[@]}"
