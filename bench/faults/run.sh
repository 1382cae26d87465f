#!/usr/bin/env bash
# Reliability run of the cloud commands, by hand: s3rver keeps its objects in
# a folder, and is killed (SIGKILL) and restarted while a batch of 50
# uploads, a repair, downloads and a deletion run through vantel2-invoke.
# Afterwards the stored objects are read back with the aws client and the
# results printed as a table; the goal is zero in every column.
#   bench/faults/run.sh [build-dir]
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
invoke=$build/vantel2-invoke
s3rver=$root/tests/s3/node_modules/s3rver/bin/s3rver.js
[ -x "$invoke" ] || { echo "no $invoke (build first)"; exit 2; }
[ -f "$s3rver" ] || { echo "s3rver is not installed (npm ci in tests/s3)"; exit 2; }
command -v aws >/dev/null || { echo "the aws command-line client is not on PATH"; exit 2; }

work=$(mktemp -d)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
endpoint=http://127.0.0.1:$port
mkdir -p "$work/data"
# The server's pid lives in a file: bounce runs in a background subshell.
pidfile=$work/server.pid
start_server() {
  (exec "$root/tests/s3/s3rver.sh" -d "$work/data" -a 127.0.0.1 -p "$port" --silent --no-vhost-buckets >>"$work/s3rver.log" 2>&1) &
  echo $! >"$pidfile"
  for _ in $(seq 200); do curl -sf -o /dev/null "$endpoint" && return; sleep 0.05; done
  echo "s3rver did not start"; exit 2
}
stop_server() {
  [ -s "$pidfile" ] || return
  local pid
  pid=$(cat "$pidfile")
  kill -9 "$pid" 2>/dev/null
  while kill -0 "$pid" 2>/dev/null; do sleep 0.02; done
  : >"$pidfile"
}
# bounce DELAY DOWN: kills the server after DELAY seconds, restarts it DOWN later.
bounce() {
  sleep "$1"
  stop_server
  sleep "$2"
  start_server
}
cleanup() { stop_server; [ -n "${KEEP:-}" ] && echo "kept $work" || rm -rf "$work"; }
trap cleanup EXIT
start_server

export AWS_ACCESS_KEY_ID=S3RVER AWS_SECRET_ACCESS_KEY=S3RVER AWS_DEFAULT_REGION=us-east-1 AWS_EC2_METADATA_DISABLED=true AWS_PAGER=
s3api() { aws --endpoint-url "$endpoint" s3api "$@"; }
# "key size" lines of a bucket.
listing() { s3api list-objects-v2 --bucket "$1" --query 'Contents[].[Key,Size]' --output text 2>/dev/null | grep -v '^None$'; }
config() { printf '{"endpoint":"%s","bucket":"%s","region":"us-east-1","accessKeyId":"S3RVER","secretAccessKey":"S3RVER"}' "$endpoint" "$1"; }
# run_invoke OUT NAME ARGS: the command with a time limit; "never answered" when it is reached.
never=0
run_invoke() {
  timeout 180 "$invoke" "$2" "$3" >"$1" 2>/dev/null
  [ $? -eq 124 ] && never=$((never + 1))
}
make_bucket() {
  for _ in $(seq 50); do
    curl -s -o /dev/null -X PUT "$endpoint/$1"
    curl -sf -o /dev/null "$endpoint/$1" && return
    sleep 0.1
  done
  echo "bucket $1 could not be created"; exit 2
}
tmp_left() { find "$work/lib" -name '*.tmp' 2>/dev/null | wc -l; }

lib=$work/lib
uuids=()
make_items() {  # 50 items of three files
  rm -rf "$lib"; mkdir -p "$lib"; uuids=()
  for i in $(seq 50); do
    u=$(python3 -c 'import uuid; print(uuid.uuid4())')
    uuids+=("$u")
    mkdir -p "$lib/$u"
    head -c 65536 /dev/urandom >"$lib/$u/thumb.jpg"
    head -c 524288 /dev/urandom >"$lib/$u/web.jpg"
    head -c 1048576 /dev/urandom >"$lib/$u/original.jpg"
  done
}
json_list() { python3 -c 'import json,sys; print(json.dumps(sys.argv[1:]))' "$@"; }
# Keys reported ok that are absent or of another size than the local file.
check_keys() {  # BUCKET FILE-OF-"key path"-LINES
  local bad=0 listed
  listed=$(listing "$1")
  while read -r key path; do
    size=$(stat -c %s "$path")
    grep -qxF "$key	$size" <<<"$listed" || bad=$((bad + 1))
  done <"$2"
  echo "$bad"
}

rows=()
row() { rows+=("$(printf '%-22s %8s %8s %8s %8s %8s' "$@")"); }

# 1. start_s3_sync: 50 items, the server killed mid-batch.
make_bucket upl
make_items
never=0
bounce 0.5 0.5 &
b=$!
run_invoke "$work/up.out" start_s3_sync "{\"uuids\":$(json_list "${uuids[@]}"),\"destDir\":\"$lib\",\"s3Configs\":[$(config upl)],\"accountPrefix\":\"acct\",\"version\":1}"
wait $b
: >"$work/up.keys"
for u in $(grep '"s3-sync-progress"' "$work/up.out" | grep '"ok":true' | sed 's/.*"uuid":"\([^"]*\)".*/\1/'); do
  for f in thumb.jpg web.jpg original.jpg; do echo "acct/$u/v1/$f $lib/$u/$f" >>"$work/up.keys"; done
done
ok_items=$(grep -c '"ok":true' "$work/up.out")
row "upload (50 items)" 0 "$(check_keys upl "$work/up.keys")" 0 "$never" "$(tmp_left)"
echo "upload: $ok_items of 50 items reported ok"

# 2. repair_s3_sync: 150 keys, the server killed mid-way.
make_bucket rep
keys=()
for u in "${uuids[@]}"; do for f in thumb.jpg web.jpg original.jpg; do keys+=("acct/$u/v1/$f"); done; done
never=0
bounce 0.3 0.5 &
b=$!
run_invoke "$work/rep.out" repair_s3_sync "{\"missingFiles\":$(json_list "${keys[@]}"),\"destDir\":\"$lib\",\"s3Config\":$(config rep),\"accountPrefix\":\"acct\"}"
wait $b
grep '"s3-repair-progress"' "$work/rep.out" | grep '"success":true' | sed 's/.*"key":"\([^"]*\)".*/\1/' |
  while read -r k; do rel=${k#acct/}; echo "$k $lib/${rel%%/*}/${rel##*/}"; done >"$work/rep.keys"
echo "repair: $(wc -l <"$work/rep.keys") of 150 keys reported ok"
row "repair (150 keys)" 0 "$(check_keys rep "$work/rep.keys")" 0 "$never" "$(tmp_left)"

# 3. download_from_s3: a 64 MiB object, the server killed at several points.
make_bucket dls
u=${uuids[0]}
head -c 67108864 /dev/urandom >"$work/big.bin"
s3api put-object --bucket dls --key "acct/$u/v1/original.mov" --body "$work/big.bin" >/dev/null
differ=0
never=0
done_ok=0
for delay in 0.05 0.15 0.3 0.5 8; do  # the last one completes first
  printf 'old' >"$lib/$u/original.mov"
  bounce "$delay" 0.5 &
  b=$!
  run_invoke "$work/dl.out" download_from_s3 "{\"uuid\":\"$u\",\"variant\":\"original.mov\",\"destDir\":\"$lib\",\"s3Config\":$(config dls),\"accountPrefix\":\"acct\",\"version\":1}"
  wait $b
  if grep -q '^{"ok"' "$work/dl.out"; then
    done_ok=$((done_ok + 1))
    cmp -s "$work/big.bin" "$lib/$u/original.mov" || differ=$((differ + 1))
  else
    [ "$(cat "$lib/$u/original.mov")" = old ] || differ=$((differ + 1))
  fi
done
echo "download: $done_ok of 5 runs completed"
row "download (5 x 64 MiB)" 0 0 "$differ" "$never" "$(tmp_left)"

# 4. delete_image_files: 50 items, the server killed during the deletion.
make_bucket del
make_items
keys=()
for u in "${uuids[@]}"; do for f in thumb.jpg web.jpg original.jpg; do keys+=("acct/$u/v1/$f"); done; done
"$invoke" repair_s3_sync "{\"missingFiles\":$(json_list "${keys[@]}"),\"destDir\":\"$lib\",\"s3Config\":$(config del),\"accountPrefix\":\"acct\"}" | tail -1
never=0
bounce 0.05 0.5 &
b=$!
run_invoke "$work/del.out" delete_image_files "{\"uuids\":$(json_list "${uuids[@]}"),\"destDir\":\"$lib\",\"s3Configs\":[$(config del)],\"accountPrefix\":\"acct\"}"
wait $b
left=$(listing del)
removed_with_objects=0
removed=0
for u in "${uuids[@]}"; do
  if [ ! -e "$lib/$u" ]; then
    removed=$((removed + 1))
    grep -q "^acct/$u/" <<<"$left" && removed_with_objects=$((removed_with_objects + 1))
  fi
done
echo "delete: $(head -c 200 "$work/del.out" | tail -1 | cut -c1-160); $removed of 50 folders removed"
row "delete (50 items)" "$removed_with_objects" 0 0 "$never" "$(tmp_left)"

# 5. The same deletion again, the server up: it finishes the work.
never=0
run_invoke "$work/del2.out" delete_image_files "{\"uuids\":$(json_list "${uuids[@]}"),\"destDir\":\"$lib\",\"s3Configs\":[$(config del)],\"accountPrefix\":\"acct\"}"
left=$(listing del)
removed_with_objects=0
removed=0
for u in "${uuids[@]}"; do
  if [ ! -e "$lib/$u" ]; then
    removed=$((removed + 1))
    grep -q "^acct/$u/" <<<"$left" && removed_with_objects=$((removed_with_objects + 1))
  fi
done
echo "delete again: $(tail -1 "$work/del2.out" | cut -c1-160); $removed of 50 folders removed, $(grep -c . <<<"$left") objects left"
row "delete again" "$removed_with_objects" 0 0 "$never" "$(tmp_left)"

echo
printf '%-22s %8s %8s %8s %8s %8s\n' scenario "rm+left" "ok-gone" "differ" "no-ans" "tmp"
for r in "${rows[@]}"; do echo "$r"; done
echo
echo "rm+left: local folders removed while an object remains; ok-gone: items/keys reported ok whose"
echo "objects are absent after the restart; differ: files renamed into place that differ from the"
echo "stored object; no-ans: commands that never answered; tmp: temporary files left. Goal: all 0."
