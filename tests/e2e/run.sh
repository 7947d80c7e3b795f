#!/usr/bin/env bash
# Runs the end-to-end tests of the real program: a private Xvfb display, a D-Bus session bus
# with a notification daemon, and node's test runner over tests/e2e/*.test.mjs.
# Usage: tests/e2e/run.sh [--wayland] BUILD_DIR [node --test arguments...]
# --wayland: the program runs on weston's headless compositor instead, with no X server of its
# own (the Xvfb display is then the notification daemon's alone); the tests that need X11 are
# skipped, each with its reason (tests/e2e/lib/displays.mjs).
# ZANFO_E2E_FILES, when set, names the test files to run instead of tests/e2e/*.test.mjs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
wayland=""
if [ "${1:-}" = "--wayland" ]; then
  wayland=1
  shift
fi
build=$(cd "${1:?build folder}" && pwd)
shift

display=""
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "e2e: no free X display" >&2; exit 1; }

Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.05; done

export DISPLAY="$display"
cleanup=("kill $xvfb_pid")
if [ -n "$wayland" ]; then
  # A compositor of its own, in a private runtime folder; the debug protocol lets
  # weston-screenshooter take screenshots, and it never blanks the screen.
  runtime=$(mktemp -d)
  chmod 700 "$runtime"
  XDG_RUNTIME_DIR="$runtime" weston --backend=headless-backend.so --socket=zanfo-e2e \
    --width=1920 --height=1080 --use-pixman --debug --idle-time=0 --log="$runtime/weston.log" \
    </dev/null >/dev/null 2>&1 &
  cleanup+=("kill $!" "rm -rf $runtime")
  for _ in $(seq 100); do [ -e "$runtime/zanfo-e2e" ] && break; sleep 0.05; done
  [ -e "$runtime/zanfo-e2e" ] || { echo "e2e: weston did not start" >&2; cat "$runtime/weston.log" >&2; exit 1; }
  export XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY=zanfo-e2e GDK_BACKEND=wayland ZANFO_E2E_WAYLAND=1
  export ZANFO_E2E_DAEMON_DISPLAY="$display"
  unset DISPLAY
fi
trap 'for c in "${cleanup[@]}"; do $c 2>/dev/null || true; done' EXIT
export ZANFO_BUILD_DIR="$build"
export ZANFO_E2E_DIR="$here"
export NO_AT_BRIDGE=1
# The web process renders in software here; the DMA-BUF renderer needs a GPU.
export WEBKIT_DISABLE_DMABUF_RENDERER=1

# One notification daemon for the whole session bus, recording every notification it shows.
work=$(mktemp -d)
cleanup+=("rm -rf $work")
export ZANFO_E2E_NOTIFY_LOG="$work/notifications.log"
: > "$ZANFO_E2E_NOTIFY_LOG"
cat > "$work/record.sh" <<REC
#!/bin/sh
# dunst passes appname, summary, body, icon path and urgency, and the sender's desktop-entry
# hint in the environment.
printf '%s\t%s\t%s\t%s\t%s\n' "\$1" "\$2" "\$3" "\$4" "\${DUNST_DESKTOP_ENTRY:-}" >> '$ZANFO_E2E_NOTIFY_LOG'
REC
chmod +x "$work/record.sh"
printf '[global]\n    monitor = 0\n    follow = none\n\n[record]\n    summary = "*"\n    script = %s\n' \
  "$work/record.sh" > "$work/dunstrc"
export ZANFO_E2E_DUNSTRC="$work/dunstrc"

dbus-run-session -- bash -c '
  dbus-update-activation-environment DISPLAY WAYLAND_DISPLAY XDG_RUNTIME_DIR >/dev/null 2>&1 || true
  # dunst shows its notifications on X11 (weston offers it no layer for them).
  DISPLAY="${ZANFO_E2E_DAEMON_DISPLAY:-$DISPLAY}" WAYLAND_DISPLAY= \
    dunst -config "$ZANFO_E2E_DUNSTRC" >/dev/null 2>&1 &
  dunst_pid=$!
  sleep 0.5
  status=0
  files=("$ZANFO_E2E_DIR"/*.test.mjs)
  [ -z "${ZANFO_E2E_FILES:-}" ] || read -r -a files <<<"$ZANFO_E2E_FILES"
  node --test --test-concurrency=1 --test-timeout=180000 "$@" "${files[@]}" \
    || status=$?
  kill "$dunst_pid" 2>/dev/null || true
  exit $status
' e2e "$@"
