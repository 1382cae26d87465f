#!/usr/bin/env bash
# Starts the application on the demo account (build it first: `make build`).
# Registers the vantel2:// deep-link handler for this build, starts a local
# S3 server and the web-service stand-in, prints the demo's sign-in code,
# then runs BUILD/vantel2 with the given arguments (e.g. a deep link).
# Closing the window stops both servers.
#   scripts/run.sh [BUILD] [ARGS…]
# Settings: VANTEL2_DEMO_S3_PORT (the S3 server's port, 4569),
# VANTEL2_STANDIN_PORT (the stand-in's, a free one by default),
# VANTEL2_RUN_DIR (the servers' and the demo's files, default BUILD).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
case $build in /*) ;; *) build="$(pwd)/$build" ;; esac
exe="$build/vantel2"
if [ ! -x "$exe" ]; then
  echo "run: $exe is not built; run 'make build' first" >&2
  exit 1
fi
export VANTEL2_RUN_DIR=${VANTEL2_RUN_DIR:-$build}
run_dir=$VANTEL2_RUN_DIR

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display (DISPLAY or WAYLAND_DISPLAY); the window needs one" >&2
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

# From here on the demo's own folders and keyring entry (after the deep-link
# registration, which belongs to the user's desktop).
source scripts/demo-env.sh

# A local S3 server (s3rver, objects kept in RUN_DIR/s3-data) with the demo
# bucket, and the web-service stand-in with the demo account.
s3_port=${VANTEL2_DEMO_S3_PORT:-4569}
s3rver=tests/s3/node_modules/s3rver/bin/s3rver.js
if [ ! -f "$s3rver" ]; then
  echo "run: the local S3 server is not installed ($s3rver); run 'make setup'" >&2
  exit 1
fi
port_taken() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
if port_taken "$s3_port"; then
  echo "run: port $s3_port of 127.0.0.1 is taken (another make run, or another program);" \
    "stop it or set VANTEL2_DEMO_S3_PORT to a free port" >&2
  exit 1
fi
pids=()
cleanup() {
  [ ${#pids[@]} -gt 0 ] && kill "${pids[@]}" 2>/dev/null || true
  [ -f "$run_dir/webservice.pid" ] && kill "$(cat "$run_dir/webservice.pid")" 2>/dev/null || true
  rm -f "$run_dir/webservice.pid"
}
trap cleanup EXIT
mkdir -p "$run_dir/s3-data"
tests/s3/s3rver.sh --address 127.0.0.1 --port "$s3_port" --directory "$run_dir/s3-data" \
  --configure-bucket vantel-demo --configure-bucket vantel-demo-own --silent > "$run_dir/s3rver.log" 2>&1 &
s3_pid=$!
pids+=($s3_pid)
for _ in $(seq 100); do
  port_taken "$s3_port" && break
  kill -0 $s3_pid 2>/dev/null || break
  sleep 0.1
done
if ! kill -0 $s3_pid 2>/dev/null || ! port_taken "$s3_port"; then
  echo "run: the local S3 server did not start on port $s3_port: $(tail -n 3 "$run_dir/s3rver.log")" >&2
  exit 1
fi
echo "run: local S3 server http://127.0.0.1:$s3_port (bucket vantel-demo, key S3RVER / S3RVER)"
export VANTEL2_S3_ACCESS_KEY=S3RVER VANTEL2_S3_SECRET_KEY=S3RVER
eval "$(bash scripts/start-webservice.sh --env --s3-endpoint "http://127.0.0.1:$s3_port" --s3-bucket vantel-demo)"
echo "run: web service $VANTEL2_API_BASE (demo account demo@vantel.test / vantel-demo)"

# The demo account's photos and clip, imported once into the demo's own
# library through the real pipeline (scripts/demo-seed.py).
python3 scripts/demo-seed.py "$build" || echo "run: the demo media could not be seeded; the window opens without them" >&2

code=$(node -e 'process.stdout.write(JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).demoToken ?? "")' \
  "$run_dir/webservice.json")
if [ -n "$code" ]; then
  echo "run: to sign in without a browser, open \"J'ai déjà un code de connexion\" in the window and paste this code:"
  echo "    $code"
fi
echo "run: or press \"Se connecter\" and sign in on the page with demo@vantel.test / vantel-demo"
"$exe" "$@"
