#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (in build-fuzz, or FUZZ_BUILD_DIR)
# and runs each one: first on the inputs kept under fuzz/regressions/<target>,
# then for FUZZ_SECONDS (default 20) from its seed corpus under
# fuzz/corpus/<target>. New corpus entries and crash inputs go into the build
# folder, never into the tree. Exits non-zero on the first crash.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=$(realpath -m "${FUZZ_BUILD_DIR:-build-fuzz}")
FUZZ_SECONDS=${FUZZ_SECONDS:-20}
TARGETS=(form progress settings json_writer)

CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
  -DORVANE_FUZZ=ON -DORVANE_SANITIZE=ON -DORVANE_WERROR=OFF \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link -fno-sanitize-recover=all" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link -fno-sanitize-recover=all"
cmake --build "$BUILD_DIR" -j"$(nproc)" --target fuzzers

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
for target in "${TARGETS[@]}"; do
  binary="$BUILD_DIR/fuzz/fuzz_$target"
  regressions="$PWD/fuzz/regressions/$target"
  if compgen -G "$regressions/*" > /dev/null; then
    echo "== $target: regression inputs"
    "$binary" "$regressions"/*
  fi
  work="$BUILD_DIR/fuzz-corpus/$target"
  artifacts="$BUILD_DIR/fuzz-artifacts/$target"
  mkdir -p "$work" "$artifacts"
  echo "== $target: ${FUZZ_SECONDS} s"
  # New inputs are written to the first folder only.
  "$binary" -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$work" "$PWD/fuzz/corpus/$target"
done
echo "fuzzing: no crash"
