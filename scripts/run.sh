#!/usr/bin/env bash
# Builds the program and starts it against the local stand-in service, so the splash, the
# hand-over and the service page can be seen without the hosted service. Without a display it
# runs on a private Xvfb and writes a screenshot instead.
# ZANFO_SERVICE_ORIGIN set in the environment points it elsewhere.
#   scripts/run.sh --dev   a development build (build-dev/) that opens the splash from the front
#                          end's development server (Vite, http://localhost:1420/), started here
#                          too: edits to frontend/ show at once in the real window.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
dev=0
case "${1:-}" in
  --dev) dev=1 ;;
  "") ;;
  *) echo "usage: scripts/run.sh [--dev]" >&2; exit 2 ;;
esac
bash scripts/setup.sh
build=build
config=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZANFO_BUILD_TESTS=OFF)
if [ "$dev" -eq 1 ]; then
  build=build-dev
  config=(-DCMAKE_BUILD_TYPE=Debug -DZANFO_BUILD_TESTS=OFF -DZANFO_DEV_SERVER=ON)
fi
cmake -S . -B "$build" "${config[@]}" >/dev/null
cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" --target zanfo-desktop

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

if [ "$dev" -eq 1 ]; then
  (cd frontend && exec node_modules/.bin/vite --logLevel warn) &
  pids+=($!)
  node -e '
    const until = Date.now() + 20000;
    (async () => {
      while (Date.now() < until) {
        try { await fetch("http://localhost:1420/"); return; } catch {}
        await new Promise((r) => setTimeout(r, 200));
      }
      console.error("the development server did not start on http://localhost:1420/");
      process.exit(1);
    })();'
  echo "development server at http://localhost:1420/"
fi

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
  "./$build/src/zanfo-desktop"
  exit
fi

# No display: run on Xvfb, take a screenshot of the splash and of the service page. The local
# stand-in answers probes slowly until the splash's screenshot is taken, so that the splash is
# still on screen; it is taken once the splash runs (its first probe reached the stand-in) and
# has had a moment to paint, for a busy machine starts the program later than a quiet one.
shot_dir="$here/out"
mkdir -p "$shot_dir"
stand_in=""
# Another service is not ours to slow down: its splash is shot after a fixed time. The
# development server compiles the splash on its first request: give it longer.
splash_after=1.5
[ "$dev" -eq 0 ] || splash_after=4
if [ -n "${log:-}" ]; then
  stand_in=$ZANFO_SERVICE_ORIGIN
  node -e 'fetch(process.argv[1] + "/__test/mode", {method: "POST", headers: {"content-type": "application/json"}, body: JSON.stringify({mode: "slow", ms: 2500})}).catch(() => process.exit(1))' "$stand_in"
fi
display=":$(( 150 + RANDOM % 50 ))"
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
sleep 1
export DISPLAY="$display" WEBKIT_DISABLE_DMABUF_RENDERER=1
dbus-run-session -- bash -c '
  shots=$0 build=$1 splash_after=$2 stand_in=$3
  "./$build/src/zanfo-desktop" & app=$!
  if [ -n "$stand_in" ]; then
    # Up to 30 s for the first probe, then half a second to paint.
    node --input-type=module -e "
      const until = Date.now() + 30000;
      const probed = async () => (await (await fetch(process.argv[1] + \"/__test/requests\")).json())
        .some((r) => r.path === \"/api/v1/health\");
      while (Date.now() < until && !(await probed().catch(() => false))) {
        await new Promise((r) => setTimeout(r, 100));
      }" "$stand_in"
    sleep 0.5
  else
    sleep "$splash_after"
  fi
  import -window root "$shots/splash.png"
  if [ -n "$stand_in" ]; then
    node -e "fetch(process.argv[1] + \"/__test/mode\", {method: \"POST\", headers: {\"content-type\": \"application/json\"}, body: JSON.stringify({mode: \"up\"})}).catch(() => {})" "$stand_in"
  fi
  sleep 6; import -window root "$shots/service.png"
  kill $app; wait $app 2>/dev/null || true
' "$shot_dir" "$build" "$splash_after" "$stand_in"
echo "no display: ran on Xvfb; screenshots in $shot_dir/splash.png and $shot_dir/service.png"
