#!/usr/bin/env bash
# Runs a benchmark on a private Xvfb display with its own session bus.
#   bench/run.sh [BUILD_DIR] [RUNS] [startup|bridge|folder-queries]
# startup: start-up and memory against a minimal window (default); RUNS is its rounds, 15 unless
#          given, each running both programs in a shuffled order;
# bridge:  agent output, keys during a flood and round trips against a minimal window's plain
#          ways of talking to its page.
# folder-queries: listTree and gitStatus through the program against find and git status.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
which=${3:-startup}
runs=${2:-$([ "$which" = startup ] && echo 15 || echo 7)}
display=":$(( 200 + RANDOM % 50 ))"
# A black root: a window shows black until it paints (the start-up benchmark's first frame).
Xvfb "$display" -screen 0 1920x1080x24 -br -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
sleep 1
export DISPLAY="$display" NO_AT_BRIDGE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1
dbus-run-session -- node "$here/$which.mjs" "$build" "$runs"
