#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit tests (with AddressSanitizer and
# UBSan), the packaging tests (icons, installation, the Debian package, the Windows
# resources), browser tests of the page scripts and the splash (Debian's Chromium), and the
# end-to-end tests of the real program (Xvfb, D-Bus session, notification daemon).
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

step "the Debian package on a clean Debian root (real program on Xvfb)"
ZANFO_E2E_FILES="$here/tests/package/installed.e2e.mjs" tests/e2e/run.sh build --test-timeout=1200000 \
  || failed=1

if [ "$failed" -ne 0 ]; then
  echo "some tests failed" >&2
  exit 1
fi
echo "all tests passed"
