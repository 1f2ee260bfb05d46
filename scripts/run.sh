#!/usr/bin/env bash
# Sets up, builds and starts Orvane (http://127.0.0.1:5000).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF
cmake --build build -j"$(nproc)"
exec build/src/orvane
