#!/usr/bin/env bash
# Installs everything a fresh Debian 12 machine needs to build, run and test
# Zanfo Desktop: system packages (as root, or through sudo) and the npm
# dependencies of the front end and the browser tests. Safe to run again; it
# stays quiet when everything is already there.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

# The Windows program is built against the WebView2 SDK, which scripts/windows-sdk.sh restores
# from NuGet with the .NET SDK's own client. Debian's apt has no .NET SDK: the machine brings it.
if ! command -v dotnet >/dev/null 2>&1; then
  echo "setup: 'dotnet' (the .NET SDK) is missing; this script cannot install it (Debian has no" \
    "package for it). Install the .NET SDK so that 'dotnet' is on the PATH, then run again." >&2
  exit 1
fi

packages=(
  # build
  build-essential cmake pkg-config clang-format
  libgtk-3-dev libwebkit2gtk-4.1-dev nlohmann-json3-dev libbrotli-dev
  liburiparser-dev libutf8proc-dev nettle-dev libsimdjson-dev
  # the web process's sandbox and its filtering D-Bus proxy
  bubblewrap xdg-dbus-proxy
  libgtest-dev googletest
  # the fuzz targets: clang with libFuzzer and the sanitizer runtimes; llvm-symbolizer for traces
  clang libclang-rt-14-dev llvm
  # the core cross-built for Windows and its unit tests run under Wine
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools wine wine64
  dpkg-dev m4
  # page-script and splash tests run in Debian's Chromium
  chromium
  # artwork: SVG to PNG, the Windows icon group, the macOS icon set
  librsvg2-bin icoutils icnsutils
  # packaging: the desktop entry and metainfo checks, the package check, a clean Debian root
  # to install the package on
  desktop-file-utils appstream lintian debootstrap
  # the Windows program's per-user installer
  nsis
  # Windows resources: compiled and linked into a test executable, read back here
  binutils-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix
  # end-to-end tests: display, session bus, notification daemon, keys, git
  xvfb xauth dbus dbus-x11 dunst xdotool x11-utils imagemagick git procps
  # the end-to-end tests over https: a test certificate authority and the service's certificates
  openssl
  # the end-to-end tests run a second time with the program on Wayland: a headless compositor
  weston
  # what a screen reader reads: the accessibility bus, and its tree read from Debian's python3
  at-spi2-core gir1.2-atspi-2.0 python3-gi
  # spell checking in text fields: Brazilian Portuguese, then English
  hunspell-pt-br hunspell-en-us
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js with npm: Debian's nodejs and npm, unless a Node.js (which brings its
# own npm, and conflicts with Debian's) is installed already.
if ! command -v node >/dev/null 2>&1; then
  missing+=(nodejs)
fi
if ! command -v npm >/dev/null 2>&1; then
  missing+=(npm)
fi
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm packages: the splash build (Vite) and the browser tests (playwright-core
# driving Debian's chromium; no browser download).
for dir in frontend tests/browser dev; do
  if [ -f "$here/$dir/package.json" ]; then
    if [ ! -d "$here/$dir/node_modules" ] || [ "$here/$dir/package-lock.json" -nt "$here/$dir/node_modules" ]; then
      echo "setup: npm ci in $dir"
      (cd "$here/$dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
      touch "$here/$dir/node_modules"
    fi
  fi
done
