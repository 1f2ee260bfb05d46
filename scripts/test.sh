#!/usr/bin/env bash
# Sets up, builds and runs every test: unit, route, end-to-end, desktop and
# browser tests, all on this machine and 127.0.0.1 only.
set -euo pipefail
cd "$(dirname "$0")/.."
ORVANE_TEST_PACKAGES=1 bash scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON
cmake --build "$BUILD_DIR" -j"$(nproc)"
# Figures for the log, not a pass/fail check.
"$BUILD_DIR/bench/orvane_bench"
# The parsers under libFuzzer for a bounded time, with the kept regressions.
bash scripts/fuzz.sh
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)" --timeout 900
# The Windows build under Wine, in a private network namespace of its own.
bash scripts/test-windows.sh
