#!/usr/bin/env bash
# Installs everything Orvane needs to build, run and test on Debian 12, and
# fetches the pinned cpp-httplib header from Debian's source package.
# Safe to run again: every step checks what is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  build-essential cmake pkg-config git ca-certificates dpkg-dev debian-archive-keyring xz-utils
  libcurl4-openssl-dev nlohmann-json3-dev libgtest-dev
  libgtk-3-dev libayatana-appindicator3-dev
  yt-dlp ffmpeg python3 xdg-utils
)
if [ "${ORVANE_TEST_PACKAGES:-0}" = "1" ]; then
  PACKAGES+=(
    clang libclang-rt-14-dev
    chromium
    xvfb xauth trayer xdotool dbus dbus-x11 x11-utils imagemagick
    openbox x11-xkb-utils desktop-file-utils python3-gi gir1.2-gtk-3.0 gir1.2-gdkpixbuf-2.0
    wrk hyperfine
    ninja-build ccache
    g++-mingw-w64-x86-64-posix wine wine64 iproute2
    nsis appstream
  )
fi

# Node.js may come from elsewhere than Debian (its npm is then no Debian
# package and Debian's would conflict): install only what is absent.
if [ "${ORVANE_TEST_PACKAGES:-0}" = "1" ]; then
  command -v node >/dev/null 2>&1 || PACKAGES+=(nodejs)
  command -v npm >/dev/null 2>&1 || PACKAGES+=(npm)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The complete single-file cpp-httplib, the same header on every platform,
# pinned to one version and one file. Debian's binary package ships only
# declarations, so the header comes from the source package of that version,
# fetched with a private apt configuration in a temporary folder: the
# machine's own sources, lists and caches stay as they are, and only
# Debian's archive is asked. apt checks the downloaded files against the
# signed source index; the header is then checked against its own SHA-256,
# and CMakeLists.txt checks that again at every configure.
HTTPLIB_SOURCE_VERSION=0.11.4+ds-1+deb12u1
HTTPLIB_SHA256=2bcaaeb62b3fee7beed69aa51e14f811f4d0bac3a0c1d6f0f095b02655d80a4e
HTTPLIB_DIR=third_party/cpp-httplib
HEADER=$HTTPLIB_DIR/httplib.h
header_is_pinned() {
  [ -f "$HEADER" ] && [ -f "$HTTPLIB_DIR/LICENSE" ] \
    && echo "$HTTPLIB_SHA256  $HEADER" | sha256sum --check --status
}
if ! header_is_pinned; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/sources.d" "$work/src"
  keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  {
    echo "deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm main"
    echo "deb-src [signed-by=$keyring] http://deb.debian.org/debian-security bookworm-security main"
  } > "$work/sources.list"
  apt_private=(
    -o Dir::Etc::SourceList="$work/sources.list"
    -o Dir::Etc::SourceParts="$work/sources.d"
    -o Dir::State::Lists="$work/lists"
    -o Dir::Cache="$work/cache"
    -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=
    # apt's download user cannot write into a private temporary folder.
    -o APT::Sandbox::User="$(id -un)"
  )
  apt-get "${apt_private[@]}" -qq update
  (cd "$work/src" && apt-get "${apt_private[@]}" -qq source --download-only \
    "cpp-httplib=$HTTPLIB_SOURCE_VERSION" >/dev/null)
  # Unpacking applies Debian's own patches (security fixes) to the header.
  dpkg-source --no-check -x "$work/src/cpp-httplib_${HTTPLIB_SOURCE_VERSION}.dsc" \
    "$work/unpacked" >/dev/null
  if ! echo "$HTTPLIB_SHA256  $work/unpacked/httplib.h" | sha256sum --check --status; then
    echo "setup: cpp-httplib $HTTPLIB_SOURCE_VERSION is not the expected header (SHA-256); refusing it" >&2
    exit 1
  fi
  mkdir -p "$HTTPLIB_DIR"
  cp "$work/unpacked/httplib.h" "$HEADER"
  cp "$work/unpacked/LICENSE" "$HTTPLIB_DIR/LICENSE"
  rm -rf "$work"
  trap - EXIT
fi
# Deno's own binaries for the runtime tests (Linux, and Windows for Wine),
# pinned by tests/fixtures/deno/package-lock.json, from the npm registry into
# a folder outside the source tree (CMake's ORVANE_TEST_DENO_DIR, the same
# default). --force: the Windows package is meant for Windows machines.
if [ "${ORVANE_TEST_PACKAGES:-0}" = "1" ]; then
  DENO_DIR="${ORVANE_TEST_DENO_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/orvane/test-deno}"
  DENO_LOCK=tests/fixtures/deno/package-lock.json
  if ! cmp -s "$DENO_LOCK" "$DENO_DIR/package-lock.json" \
      || [ ! -x "$DENO_DIR/node_modules/@deno/linux-x64-glibc/deno" ] \
      || [ ! -f "$DENO_DIR/node_modules/@deno/win32-x64/deno.exe" ]; then
    mkdir -p "$DENO_DIR"
    cp tests/fixtures/deno/package.json "$DENO_LOCK" "$DENO_DIR/"
    (cd "$DENO_DIR" && npm ci --force --ignore-scripts --no-audit --no-fund >/dev/null)
  fi
fi
echo "setup: done"
