#!/usr/bin/env bash
# Starts the web-service stand-in with the demo account, in the background,
# and prints its base address and certificate authority. Its data folder is
# build/webservice-data unless VANTEL2_STANDIN_DATA says otherwise.
#   scripts/start-webservice.sh [--env] [extra stand-in options]
# With --env it prints shell lines that point the desktop host at it:
#   eval "$(scripts/start-webservice.sh --env)"   # sets VANTEL2_API_BASE, VANTEL2_CA_FILE
# Writes the JSON line to build/webservice.json (with "demoToken", the demo
# account's sign-in code for this run; readable by the user only) and the
# process id to build/webservice.pid.
set -euo pipefail
cd "$(dirname "$0")/.."
as_env=0
if [ "${1:-}" = "--env" ]; then as_env=1; shift; fi
data=${VANTEL2_STANDIN_DATA:-build/webservice-data}
print_info() {
  if [ $as_env = 1 ]; then
    node -e 'const i = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
      const q = (s) => "\x27" + s.replace(/\x27/g, "\x27\\\x27\x27") + "\x27";
      console.log(`export VANTEL2_API_BASE=${q(i.baseUrl)}\nexport VANTEL2_CA_FILE=${q(i.caFile)}`)' build/webservice.json
  else
    cat build/webservice.json
  fi
}
mkdir -p build "$data"
if [ -f build/webservice.pid ] && kill -0 "$(cat build/webservice.pid)" 2>/dev/null; then
  print_info
  exit 0
fi
[ -f webservice/dist/main.js ] || (cd webservice && npm run --silent build)
rm -f build/webservice.json
# The JSON line holds the demo account's sign-in code: readable by the user only.
(umask 077 && : > build/webservice.json)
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
print_info
