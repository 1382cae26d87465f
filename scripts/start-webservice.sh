#!/usr/bin/env bash
# Starts the web-service stand-in with the demo account, in the background,
# and prints its base address and certificate authority. Its files live in
# the run folder, VANTEL2_RUN_DIR (default build): data in
# RUN_DIR/webservice-data unless VANTEL2_STANDIN_DATA says otherwise; its
# port is a free one unless VANTEL2_STANDIN_PORT says otherwise.
#   scripts/start-webservice.sh [--env] [extra stand-in options]
# With --env it prints shell lines that point the desktop host at it:
#   eval "$(scripts/start-webservice.sh --env)"   # sets VANTEL2_API_BASE, VANTEL2_CA_FILE
# Writes the JSON line to RUN_DIR/webservice.json (with "demoToken", the demo
# account's sign-in code for this run; readable by the user only) and the
# process id to RUN_DIR/webservice.pid. A stand-in still running from this
# run folder is used again.
set -euo pipefail
cd "$(dirname "$0")/.."
as_env=0
if [ "${1:-}" = "--env" ]; then as_env=1; shift; fi
run_dir=${VANTEL2_RUN_DIR:-build}
data=${VANTEL2_STANDIN_DATA:-$run_dir/webservice-data}
print_info() {
  if [ $as_env = 1 ]; then
    node -e 'const i = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
      const q = (s) => "\x27" + s.replace(/\x27/g, "\x27\\\x27\x27") + "\x27";
      console.log(`export VANTEL2_API_BASE=${q(i.baseUrl)}\nexport VANTEL2_CA_FILE=${q(i.caFile)}`)' "$run_dir/webservice.json"
  else
    cat "$run_dir/webservice.json"
  fi
}
mkdir -p "$run_dir" "$data"
if [ -f "$run_dir/webservice.pid" ] && kill -0 "$(cat "$run_dir/webservice.pid")" 2>/dev/null; then
  print_info
  exit 0
fi
[ -f webservice/dist/main.js ] || (cd webservice && npm run --silent build)
rm -f "$run_dir/webservice.json"
# The JSON line holds the demo account's sign-in code: readable by the user only.
(umask 077 && : > "$run_dir/webservice.json")
node webservice/dist/main.js --port "${VANTEL2_STANDIN_PORT:-0}" --data "$data" --demo \
  --web frontend/dist "$@" > "$run_dir/webservice.json" 2> "$run_dir/webservice.log" &
pid=$!
echo $pid > "$run_dir/webservice.pid"
for _ in $(seq 100); do
  [ -s "$run_dir/webservice.json" ] && break
  kill -0 $pid 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$run_dir/webservice.json" ]; then
  echo "the web-service stand-in did not start${VANTEL2_STANDIN_PORT:+ on port $VANTEL2_STANDIN_PORT}:" \
    "$(tail -n 3 "$run_dir/webservice.log" 2>/dev/null)" >&2
  echo "(its log: $run_dir/webservice.log)" >&2
  kill $pid 2>/dev/null || true
  rm -f "$run_dir/webservice.pid"
  exit 1
fi
print_info
