#!/usr/bin/env bash
# Starts the web-service stand-in with the demo account, in the background,
# and prints its base address and certificate authority. Its data folder is
# build/webservice-data unless VANTEL2_STANDIN_DATA says otherwise.
#   scripts/start-webservice.sh [extra stand-in options]
# Writes the JSON line to build/webservice.json and the process id to
# build/webservice.pid.
set -euo pipefail
cd "$(dirname "$0")/.."
data=${VANTEL2_STANDIN_DATA:-build/webservice-data}
mkdir -p build "$data"
if [ -f build/webservice.pid ] && kill -0 "$(cat build/webservice.pid)" 2>/dev/null; then
  cat build/webservice.json
  exit 0
fi
[ -f webservice/dist/main.js ] || (cd webservice && npm run --silent build)
rm -f build/webservice.json
node webservice/dist/main.js --port "${VANTEL2_STANDIN_PORT:-0}" --data "$data" --demo \
  --web frontend/dist "$@" > build/webservice.json 2> build/webservice.log &
echo $! > build/webservice.pid
for _ in $(seq 50); do
  [ -s build/webservice.json ] && break
  sleep 0.1
done
if [ ! -s build/webservice.json ]; then
  echo "the web-service stand-in did not start; see build/webservice.log" >&2
  exit 1
fi
cat build/webservice.json
