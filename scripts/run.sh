#!/usr/bin/env bash
# Builds the program and starts it against the local stand-in service, so the splash, the
# hand-over and the service page can be seen without the hosted service. Without a display it
# runs on a private Xvfb and writes a screenshot instead.
# ZANFO_SERVICE_ORIGIN set in the environment points it elsewhere.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZANFO_BUILD_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc 2>/dev/null || echo 2)"

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

if [ -z "${ZANFO_SERVICE_ORIGIN:-}" ]; then
  log=$(mktemp)
  node dev/stand-in.mjs --port "${ZANFO_STAND_IN_PORT:-0}" >"$log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$log" ] && break; sleep 0.05; done
  ZANFO_SERVICE_ORIGIN=$(head -n1 "$log")
  export ZANFO_SERVICE_ORIGIN
  echo "stand-in service at $ZANFO_SERVICE_ORIGIN"
fi

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec ./build/src/zanfo-desktop
fi

# No display: run on Xvfb, take a screenshot of the splash and of the service page. The local
# stand-in is asked to answer its first probes slowly, so that the splash is still on screen.
shot_dir="$here/out"
mkdir -p "$shot_dir"
if [ -n "${log:-}" ]; then
  node -e 'fetch(process.argv[1] + "/__test/mode", {method: "POST", headers: {"content-type": "application/json"}, body: JSON.stringify({mode: "slow", ms: 2500})}).catch(() => process.exit(1))' "$ZANFO_SERVICE_ORIGIN"
  ( sleep 4; node -e 'fetch(process.argv[1] + "/__test/mode", {method: "POST", headers: {"content-type": "application/json"}, body: JSON.stringify({mode: "up"})}).catch(() => {})' "$ZANFO_SERVICE_ORIGIN" ) &
  pids+=($!)
fi
display=":$(( 150 + RANDOM % 50 ))"
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
sleep 1
export DISPLAY="$display" WEBKIT_DISABLE_DMABUF_RENDERER=1
dbus-run-session -- bash -c '
  ./build/src/zanfo-desktop & app=$!
  sleep 1.5; import -window root "$0/splash.png"
  sleep 6;   import -window root "$0/service.png"
  kill $app; wait $app 2>/dev/null || true
' "$shot_dir"
echo "no display: ran on Xvfb; screenshots in $shot_dir/splash.png and $shot_dir/service.png"
