#!/usr/bin/env bash
# Runs the folder-query benchmark (listTree and gitStatus through the real program against
# find and git) on a private Xvfb display with its own session bus.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
runs=${2:-9}
display=":$(( 200 + RANDOM % 50 ))"
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
sleep 1
export DISPLAY="$display" NO_AT_BRIDGE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1
dbus-run-session -- node "$here/folder-queries.mjs" "$build" "$runs"
