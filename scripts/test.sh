#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit tests (with AddressSanitizer and
# UBSan, replaying the fuzz targets' committed cases), a short run of every fuzz target, the
# packaging tests (icons, installation, the Debian package, the Windows
# resources), browser tests of the page scripts and the splash (Debian's Chromium), the
# end-to-end tests of the real program (Xvfb, D-Bus session, notification daemon; those that
# need no synthetic input again on Wayland under weston's headless compositor), and the
# core's unit tests and the Windows program cross-built for Windows and run under Wine.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
jobs=$(nproc 2>/dev/null || echo 2)

bash scripts/setup.sh

failed=0
step() { printf '\n== %s\n' "$*"; }

step "unit tests (sanitizers)"
cmake -S . -B build-asan -DZANFO_SANITIZE=ON -DZANFO_BUILD_APP=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" || failed=1

step "fuzz targets (libFuzzer, a short run of each)"
# Every reader of outside input for a few seconds from its corpus; scripts/fuzz.sh runs long
# campaigns the same way.
ZANFO_FUZZ_BUILD_JOBS=$jobs scripts/fuzz.sh all "${ZANFO_FUZZ_SECONDS:-20}" || failed=1

step "program build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZANFO_BUILD_TESTS=OFF >/dev/null
cmake --build build -j"$jobs"

step "development build (start page from the front end's development server)"
cmake -S . -B build-dev -DCMAKE_BUILD_TYPE=Debug -DZANFO_BUILD_TESTS=OFF -DZANFO_DEV_SERVER=ON >/dev/null
cmake --build build-dev -j"$jobs" --target zanfo-desktop

step "package tests (icons, install, Debian package)"
tests/package/run.sh build || failed=1

step "browser tests (page scripts, splash)"
(cd tests/browser && npm test) || failed=1

step "end-to-end tests (real program on Xvfb)"
ZANFO_DEV_BUILD_DIR="$here/build-dev" tests/e2e/run.sh build || failed=1

step "end-to-end tests again with the program on Wayland (weston, headless; no synthetic input)"
ZANFO_DEV_BUILD_DIR="$here/build-dev" tests/e2e/run.sh --wayland build || failed=1

step "the Debian package on a clean Debian root (real program on Xvfb)"
ZANFO_E2E_FILES="$here/tests/package/installed.e2e.mjs" tests/e2e/run.sh build --test-timeout=1200000 \
  || failed=1

step "Windows core, unit tests and program (mingw-w64 cross build against the WebView2 SDK, under Wine)"
windows_tests() (
  # (errexit does not apply inside a function called from a "||" list: each step says so)
  prefix=$(bash scripts/windows-deps.sh) || exit 1
  sdk=$(bash scripts/windows-sdk.sh) || exit 1
  # CMake keeps what pkg-config found: a build made with an earlier prefix starts over.
  if ! grep -qx "ZANFO_WINDOWS_PREFIX:[A-Z]*=$prefix" build-windows/CMakeCache.txt 2>/dev/null; then
    rm -rf build-windows/CMakeCache.txt build-windows/CMakeFiles
  fi
  cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DZANFO_WINDOWS_PREFIX="$prefix" -DZANFO_WEBVIEW2_SDK="$sdk" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    >/dev/null || exit 1
  cmake --build build-windows -j"$jobs" || exit 1
  # A Wine of its own inside the build folder, without a display, and without the .NET and
  # HTML engines it would otherwise offer to install.
  export WINEPREFIX=$here/build-windows/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
  mkdir -p "$WINEPREFIX"
  # One server for every test program; detached from our streams, or it would hold the
  # caller's pipes open after the tests.
  wineserver -p </dev/null >/dev/null 2>&1
  trap 'wineserver -k </dev/null >/dev/null 2>&1 || true' EXIT
  wine wineboot -i </dev/null >/dev/null 2>&1
  status=0
  ctest --test-dir build-windows --output-on-failure -j"$jobs" || status=1
  # The program itself, under Wine's X11 driver on a display of its own.
  (unset WINEPREFIX; tests/windows/run.sh build-windows) || status=1
  exit "$status"
)
windows_tests || failed=1

if [ "$failed" -ne 0 ]; then
  echo "some tests failed" >&2
  exit 1
fi
echo "all tests passed"
