#!/usr/bin/env bash
# Starts the application (build it first: `make build`). Registers the
# vantel2:// deep-link handler for this build, then runs build/vantel2 with
# the given arguments (e.g. a deep link).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
exe="$(pwd)/$build/vantel2"
if [ ! -x "$exe" ]; then
  echo "run: $exe is not built; run 'make build' first" >&2
  exit 1
fi

# Deep links: a desktop entry handling x-scheme-handler/vantel2 for this build.
apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$apps"
sed "s|@EXEC@|\"$exe\"|" src/app/vantel2.desktop > "$apps/vantel2.desktop.tmp"
mv "$apps/vantel2.desktop.tmp" "$apps/vantel2.desktop"
if command -v update-desktop-database >/dev/null 2>&1; then update-desktop-database "$apps" >/dev/null 2>&1 || true; fi
if command -v xdg-mime >/dev/null 2>&1; then
  xdg-mime default vantel2.desktop x-scheme-handler/vantel2 || echo "run: xdg-mime could not register the vantel2 scheme" >&2
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display (DISPLAY or WAYLAND_DISPLAY); the window needs one" >&2
  exit 1
fi
# From here on the demo's own folders (after the deep-link registration,
# which belongs to the user's desktop).
source scripts/demo-env.sh
# A local S3 server (s3rver, objects kept in build/s3-data) with the demo
# bucket, and the web-service stand-in with the demo account.
s3_port=${VANTEL2_DEMO_S3_PORT:-4569}
s3rver=tests/s3/node_modules/s3rver/bin/s3rver.js
pids=()
cleanup() {
  [ ${#pids[@]} -gt 0 ] && kill "${pids[@]}" 2>/dev/null || true
  [ -f "$build/webservice.pid" ] && kill "$(cat "$build/webservice.pid")" 2>/dev/null || true
  rm -f "$build/webservice.pid"
}
trap cleanup EXIT
if [ -f "$s3rver" ]; then
  mkdir -p "$build/s3-data"
  node "$s3rver" --address 127.0.0.1 --port "$s3_port" --directory "$build/s3-data" \
    --configure-bucket vantel-demo --silent > "$build/s3rver.log" 2>&1 &
  pids+=($!)
  echo "run: local S3 server http://127.0.0.1:$s3_port (bucket vantel-demo, key S3RVER / S3RVER)"
fi
export VANTEL2_S3_ACCESS_KEY=S3RVER VANTEL2_S3_SECRET_KEY=S3RVER
eval "$(bash scripts/start-webservice.sh --env --s3-endpoint "http://127.0.0.1:$s3_port" --s3-bucket vantel-demo)"
echo "run: web service $VANTEL2_API_BASE (demo account demo@vantel.test / vantel-demo)"

# The demo account's photos and clip, imported once into the demo's own
# library through the real pipeline (scripts/demo-seed.py).
python3 scripts/demo-seed.py "$build" || echo "run: the demo media could not be seeded; the window opens without them" >&2

"$exe" "$@"
