#!/usr/bin/env bash
# Runs the tests of the Windows program (tests/windows/*.test.mjs) under Wine with its X11 driver
# on a private Xvfb display, in a Wine prefix of their own inside the build folder.
# Usage: tests/windows/run.sh BUILD_DIR [node --test arguments...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
ZANFO_WINDOWS_BUILD_DIR=$(cd "${1:?build folder of the Windows cross build}" && pwd)
export ZANFO_WINDOWS_BUILD_DIR
shift

# A display of our own: -displayfd names the first free one.
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
xvfb_pid=$!
read -r display <"$fifo"
rm -f "$fifo"
export DISPLAY=:$display

# Without the .NET and HTML engines Wine would offer to install, without its debug output.
export WINEPREFIX=$ZANFO_WINDOWS_BUILD_DIR/wine-gui WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX"
cleanup() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
  kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
# One server for every program of the run, detached from our streams.
wineserver -p </dev/null >/dev/null 2>&1
wine wineboot -i </dev/null >/dev/null 2>&1

status=0
node --test --test-concurrency=1 --test-timeout=300000 "$@" "$here"/*.test.mjs || status=1
# The Win32 half of the backend (windows, menus, keys, placement) on this display.
wine "$ZANFO_WINDOWS_BUILD_DIR/tests/windows/zanfo-win32-tests.exe" || status=1
# The fake WebView2 engine that the backend's web-view half is tested against.
wine "$ZANFO_WINDOWS_BUILD_DIR/tests/windows/fake_webview2/zanfo-fake-webview2-tests.exe" || status=1
# The backend's WebView2 half against that engine.
wine "$ZANFO_WINDOWS_BUILD_DIR/tests/windows/zanfo-webview2-tests.exe" || status=1
exit "$status"
