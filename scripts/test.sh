#!/usr/bin/env bash
# Sets up, builds and runs every test: unit, route, end-to-end, desktop and
# browser tests, all on this machine and 127.0.0.1 only.
set -euo pipefail
cd "$(dirname "$0")/.."
ORVANE_TEST_PACKAGES=1 bash scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DORVANE_WERROR=ON
cmake --build "$BUILD_DIR" -j"$(nproc)"
# Figures for the log, not a pass/fail check.
"$BUILD_DIR/bench/orvane_bench"
QUICK=1 BENCH_BUILD_DIR="$BUILD_DIR" BENCH_BUILD_TYPE=RelWithDebInfo bash bench/run.sh \
  || echo "the benchmark did not finish (it gives figures only, never a failure)"
# The parsers under libFuzzer for a bounded time, with the kept regressions.
bash scripts/fuzz.sh
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)" --timeout 900
# The unit and route tests again under AddressSanitizer with UBSan, then
# under ThreadSanitizer: only those two test programs are built there.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
for sanitizer in address thread; do
  dir="$BUILD_DIR-sanitize-$sanitizer"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
    -DORVANE_WERROR=ON -DORVANE_SANITIZE="$sanitizer"
  cmake --build "$dir" -j"$(nproc)" --target unit_tests route_tests
  ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" -L '^(unit|routes)$' --no-tests=error
done
# The Windows build under Wine, in a private network namespace of its own.
bash scripts/test-windows.sh
