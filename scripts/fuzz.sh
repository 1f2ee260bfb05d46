#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (in build-fuzz, or FUZZ_BUILD_DIR)
# and runs each one: first on the inputs kept under fuzz/regressions/<target>,
# then for FUZZ_SECONDS (default 20) from its seed corpus under
# fuzz/corpus/<target>. New corpus entries and crash inputs go into the build
# folder, never into the tree. Exits non-zero when any target crashes.
#
#   fuzz.sh [build|run]   only configure and build, or only run (both by default)
#
# The targets run side by side, as many at a time as there are cores, each
# on a core of its own for its FUZZ_SECONDS; the output of each is printed
# when it ends.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=$(realpath -m "${FUZZ_BUILD_DIR:-build-fuzz}")
FUZZ_SECONDS=${FUZZ_SECONDS:-20}
TARGETS=(form progress settings json_writer zip)
STEP=${1:-all}
case "$STEP" in
  all | build | run) ;;
  *) echo "usage: $0 [build|run]" >&2; exit 2 ;;
esac

if [ "$STEP" != run ]; then
  CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
    -DORVANE_FUZZ=ON -DORVANE_SANITIZE=ON -DORVANE_WERROR=OFF \
    -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link -fno-sanitize-recover=all" \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link -fno-sanitize-recover=all" \
    ${CMAKE_C_COMPILER_LAUNCHER:+-DCMAKE_C_COMPILER_LAUNCHER="$CMAKE_C_COMPILER_LAUNCHER"} \
    ${CMAKE_CXX_COMPILER_LAUNCHER:+-DCMAKE_CXX_COMPILER_LAUNCHER="$CMAKE_CXX_COMPILER_LAUNCHER"}
  cmake --build "$BUILD_DIR" -j"$(nproc)" --target fuzzers
fi
if [ "$STEP" = build ]; then
  exit 0
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
fuzz_one() {
  local target=$1
  local binary="$BUILD_DIR/fuzz/fuzz_$target"
  local regressions="$PWD/fuzz/regressions/$target"
  if compgen -G "$regressions/*" > /dev/null; then
    echo "== $target: regression inputs"
    "$binary" "$regressions"/*
  fi
  local work="$BUILD_DIR/fuzz-corpus/$target"
  local artifacts="$BUILD_DIR/fuzz-artifacts/$target"
  mkdir -p "$work" "$artifacts"
  echo "== $target: ${FUZZ_SECONDS} s"
  # New inputs are written to the first folder only.
  "$binary" -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$work" "$PWD/fuzz/corpus/$target"
}

logs="$BUILD_DIR/fuzz-logs"
mkdir -p "$logs"
at_once=$(nproc)
running=()
failed=()
finish_oldest() {
  local entry=${running[0]}
  running=("${running[@]:1}")
  local pid=${entry%%:*} target=${entry#*:}
  if ! wait "$pid"; then failed+=("$target"); fi
  cat "$logs/$target.log"
}
for target in "${TARGETS[@]}"; do
  if [ ${#running[@]} -ge "$at_once" ]; then finish_oldest; fi
  fuzz_one "$target" > "$logs/$target.log" 2>&1 &
  running+=("$!:$target")
done
while [ ${#running[@]} -gt 0 ]; do finish_oldest; done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing: ${failed[*]} failed (crash inputs under $BUILD_DIR/fuzz-artifacts)" >&2
  exit 1
fi
echo "fuzzing: no crash"
