#!/usr/bin/env bash
# Sets up, builds and runs every test: unit, route, end-to-end, desktop and
# browser tests, all on this machine and 127.0.0.1 only.
#
# First every build tree is built, all at once: the tests' own tree, the
# fuzzers, AddressSanitizer, ThreadSanitizer and the Windows cross build.
# They do not depend on each other, and together they keep every core busy
# where one alone would wait on its slowest file. Then the tests run, one
# tree after the other, on a machine no longer compiling.
set -euo pipefail
cd "$(dirname "$0")/.."
ORVANE_TEST_PACKAGES=1 bash scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build}
JOBS=$(nproc)
started=$SECONDS
phase() { echo "== [$((SECONDS - started)) s] $*"; }

# Ninja for new trees: it compiles a target's files while the libraries it
# links are still being built. A tree keeps the generator it was made with.
if command -v ninja > /dev/null 2>&1; then
  export CMAKE_GENERATOR=${CMAKE_GENERATOR:-Ninja}
fi

# All trees together run at most one compiler per core: each compile takes a
# token from this pipe (scripts/compile_slot.sh, the launcher in front of
# ccache), however many jobs each tree's build tool starts.
slots=$(mktemp -d)
trap 'rm -rf "$slots"' EXIT
mkfifo "$slots/tokens"
exec 8<> "$slots/tokens"
printf "x%.0s" $(seq "$JOBS") >&8
export ORVANE_COMPILE_SLOTS="$slots/tokens"
export CMAKE_C_COMPILER_LAUNCHER="$PWD/scripts/compile_slot.sh"
export CMAKE_CXX_COMPILER_LAUNCHER="$PWD/scripts/compile_slot.sh"
launcher=(-DCMAKE_C_COMPILER_LAUNCHER="$CMAKE_C_COMPILER_LAUNCHER"
  -DCMAKE_CXX_COMPILER_LAUNCHER="$CMAKE_CXX_COMPILER_LAUNCHER")

build_tests() {
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DORVANE_WERROR=ON \
    "${launcher[@]}"
  cmake --build "$BUILD_DIR" -j"$JOBS"
}
# The sanitizer trees build only the unit and route tests, which run there
# (and the desktop modules those load).
build_sanitized() {
  local sanitizer=$1 dir="$BUILD_DIR-sanitize-$1"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
    -DORVANE_WERROR=ON -DORVANE_SANITIZE="$sanitizer" "${launcher[@]}"
  cmake --build "$dir" -j"$JOBS" --target unit_tests route_tests
}

phase "building every tree at once"
logs="$slots/logs"
mkdir -p "$logs"
builds=(tests fuzzers address thread windows)
pids=()
build_tests > "$logs/tests.log" 2>&1 & pids+=($!)
bash scripts/fuzz.sh build > "$logs/fuzzers.log" 2>&1 & pids+=($!)
build_sanitized address > "$logs/address.log" 2>&1 & pids+=($!)
build_sanitized thread > "$logs/thread.log" 2>&1 & pids+=($!)
JOBS=$JOBS bash scripts/test-windows.sh build > "$logs/windows.log" 2>&1 & pids+=($!)
failed=()
for i in "${!builds[@]}"; do
  if wait "${pids[$i]}"; then result=built; else result=FAILED; failed+=("${builds[$i]}"); fi
  phase "build of ${builds[$i]}: $result"
  cat "$logs/${builds[$i]}.log"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "build failed: ${failed[*]}" >&2
  exit 1
fi

# Figures for the log, not a pass/fail check.
phase "benchmark"
"$BUILD_DIR/bench/orvane_bench"
QUICK=1 BENCH_BUILD_DIR="$BUILD_DIR" BENCH_BUILD_TYPE=RelWithDebInfo bash bench/run.sh \
  || echo "the benchmark did not finish (it gives figures only, never a failure)"
# The parsers under libFuzzer for a bounded time, with the kept regressions.
phase "fuzzing"
bash scripts/fuzz.sh run
phase "tests"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$JOBS" --timeout 900
# The unit and route tests again under AddressSanitizer with UBSan, then
# under ThreadSanitizer.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
for sanitizer in address thread; do
  phase "tests under the $sanitizer sanitizer"
  ctest --test-dir "$BUILD_DIR-sanitize-$sanitizer" --output-on-failure -j"$JOBS" -L '^(unit|routes)$' --no-tests=error
done
# The Windows build under Wine, in a private network namespace of its own.
phase "Windows tests"
JOBS=$JOBS bash scripts/test-windows.sh test
phase "done"
