#!/usr/bin/env bash
# The Windows build, tested under Wine: cross-build with warnings as errors,
# PE checks, the unit and route tests run by ctest with Wine as the crossing
# emulator, and orvane.exe driven from outside with native stand-ins.
# Everything runs in a private network namespace (port 5000 is fixed), in a
# fresh Wine prefix inside the build folder.
#
#   test-windows.sh [build|test]   only configure and build, or only test (both by default)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${WINDOWS_BUILD_DIR:-build-windows}
JOBS=${JOBS:-$(nproc)}
STEP=${1:-all}
case "$STEP" in
  all | build | test) ;;
  *) echo "usage: $0 [build|test]" >&2; exit 2 ;;
esac

if [ "$STEP" != test ]; then
  cmake -S . -B "$BUILD_DIR" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=ON -DORVANE_WERROR=ON -DCMAKE_CROSSCOMPILING_EMULATOR="$PWD/scripts/wine-emulator.sh" \
    ${CMAKE_C_COMPILER_LAUNCHER:+-DCMAKE_C_COMPILER_LAUNCHER="$CMAKE_C_COMPILER_LAUNCHER"} \
    ${CMAKE_CXX_COMPILER_LAUNCHER:+-DCMAKE_CXX_COMPILER_LAUNCHER="$CMAKE_CXX_COMPILER_LAUNCHER"}
  cmake --build "$BUILD_DIR" -j"$JOBS"
  # The portable zip and the installer, which the tests install.
  cmake --build "$BUILD_DIR" --target packages
fi
if [ "$STEP" = build ]; then
  exit 0
fi

BUILD_PATH=$(cd "$BUILD_DIR" && pwd)
export WINEPREFIX="$BUILD_PATH/wine-prefix" WINEDEBUG=-all
export ORVANE_BROWSER_LOG="$BUILD_PATH/browser.log"
rm -rf "$WINEPREFIX" "$ORVANE_BROWSER_LOG"
# Wine hands web addresses to a program of the host: this one only notes them.
cat > "$BUILD_PATH/standin-browser.sh" <<SCRIPT
#!/bin/sh
echo "\$1" >> "$ORVANE_BROWSER_LOG"
SCRIPT
chmod +x "$BUILD_PATH/standin-browser.sh"

unshare -n bash -euo pipefail -c '
  ip link set lo up
  unset DISPLAY  # the desktop test starts its own display
  trap "wineserver -k 2>/dev/null || true" EXIT
  # Its messages are kept, and shown only when the prefix cannot be made.
  if ! wineboot -i > "$2/wineboot.log" 2>&1; then
    echo "wineboot could not make the Wine prefix:" >&2
    cat "$2/wineboot.log" >&2
    df -h "$2" >&2
    exit 1
  fi
  # One server for the whole run: otherwise it ends after a few idle
  # seconds, and two tests starting Wine at once race to start a new one.
  wineserver -w
  wineserver -p
  wine reg add "HKCU\\Software\\Wine\\WineBrowser" /v Browsers /t REG_SZ /d "$1" /f >/dev/null 2>&1
  ctest --test-dir "$2" --output-on-failure -j"$3" --timeout 300
' bash "$BUILD_PATH/standin-browser.sh" "$BUILD_PATH" "$JOBS"
