#!/usr/bin/env bash
# Installs everything Orvane needs to build, run and test on Debian 12, and
# fetches the complete cpp-httplib header from Debian's source package.
# Safe to run again: every step checks what is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  build-essential cmake pkg-config git ca-certificates dpkg-dev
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
    g++-mingw-w64-x86-64-posix wine wine64 iproute2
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

# The complete single-file cpp-httplib, the same header on every platform.
# Debian's binary package ships only declarations, so take it from the
# source package of the very same version.
HEADER=third_party/cpp-httplib/httplib.h
if [ ! -f "$HEADER" ]; then
  if ! apt-get source --print-uris cpp-httplib >/dev/null 2>&1 \
       || [ -z "$(apt-get source --print-uris cpp-httplib 2>/dev/null | grep -F .dsc)" ]; then
    # Add source entries mirroring the binary ones already configured.
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] || continue
      grep -q '^Types:.*deb-src' "$f" && continue
      case "$f" in *orvane-src.sources) continue ;; esac
      sed -n '/^Types: deb$/,/^$/p' "$f" | sed 's/^Types: deb$/Types: deb-src/'
      echo
    done | $SUDO tee /etc/apt/sources.list.d/orvane-src.sources >/dev/null
    if [ -f /etc/apt/sources.list ]; then
      grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' \
        | $SUDO tee -a /etc/apt/sources.list.d/orvane-src.list >/dev/null || true
    fi
    $SUDO apt-get update
  fi
  work=$(mktemp -d)
  (cd "$work" && apt-get source cpp-httplib >/dev/null)
  mkdir -p third_party/cpp-httplib
  cp "$work"/cpp-httplib-*/httplib.h "$HEADER"
  cp "$work"/cpp-httplib-*/LICENSE third_party/cpp-httplib/ 2>/dev/null || true
  rm -rf "$work"
fi
echo "setup: done"
