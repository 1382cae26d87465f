#!/usr/bin/env bash
# End to end: vantel2-invoke start_s3_sync uploads two items with their
# variants to s3rver and moto_server at once; the events and what each server
# stores (read with `aws s3api`) are checked. Fails when a server or the aws
# client is missing (exit 77, skipped, with VANTEL2_ALLOW_SKIP=1).
set -u
invoke=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/require.sh"
s3rver=$here/node_modules/s3rver/bin/s3rver.js
[ -e "$s3rver" ] || missing "s3rver is not installed (npm ci in tests/s3)"
command -v moto_server >/dev/null || missing "moto_server is not on PATH (Python package moto[server])"
command -v aws >/dev/null || missing "the aws client is not on PATH (Debian package awscli)"

tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 300); do (exec 3<>/dev/tcp/127.0.0.1/$1) 2>/dev/null && return 0; sleep 0.1; done; return 1; }

p1=$(free_port); p2=$(free_port)
mkdir -p "$tmp/s3rver" "$tmp/lib"
node "$s3rver" -d "$tmp/s3rver" -a 127.0.0.1 -p "$p1" --silent --no-vhost-buckets --configure-bucket media-one \
  >"$tmp/s3rver.log" 2>&1 &
pids+=($!)
setsid moto_server -H 127.0.0.1 -p "$p2" >"$tmp/moto.log" 2>&1 &
pids+=($!)
wait_port "$p1" || { echo "FAIL s3rver did not start: $(tail -3 "$tmp/s3rver.log")"; exit 1; }
wait_port "$p2" || { echo "FAIL moto_server did not start: $(tail -3 "$tmp/moto.log")"; exit 1; }
aws_at() {  # aws_at PORT KEY SECRET s3api ARGS...
  local port=$1 key=$2 secret=$3; shift 3
  AWS_ACCESS_KEY_ID=$key AWS_SECRET_ACCESS_KEY=$secret AWS_DEFAULT_REGION=eu-west-3 AWS_PAGER= \
    aws --endpoint-url "http://127.0.0.1:$port" "$@"
}
aws_at "$p2" any any s3api create-bucket --bucket media-two \
  --create-bucket-configuration LocationConstraint=eu-west-3 >/dev/null || { echo "FAIL create-bucket"; exit 1; }

a=5f1c0a52-7d3e-4b8a-9c61-2e4f6a8b0c1d
b=6a2d1b63-8e4f-4c9b-8d72-3f5a7b9c1d2e
mkdir -p "$tmp/lib/$a" "$tmp/lib/$b"
for f in thumb.jpg web.jpg preview.jpg original.jpg web.tmp _poster_frame.jpg; do echo "a $f" >"$tmp/lib/$a/$f"; done
for f in thumb.jpg web.jpg original.mov video_360.mp4 video_360.tmp.mp4; do echo "b $f" >"$tmp/lib/$b/$f"; done

args=$(cat <<JSON
{"uuids":["$a","$b"],"destDir":"$tmp/lib","accountPrefix":"user-7","version":3,"batch":"import",
 "s3Configs":[{"endpoint":"http://127.0.0.1:$p1","bucket":"media-one","region":"","accessKeyId":"S3RVER","secretAccessKey":"S3RVER","destId":"d1"},
              {"endpoint":"http://127.0.0.1:$p2","bucket":"media-two","region":"eu-west-3","accessKeyId":"AKIDTWO","secretAccessKey":"secret/two"}]}
JSON
)
out=$("$invoke" start_s3_sync "$args" 2>"$tmp/err"); rc=$?
fail=0
check() { if [ "$2" = "$3" ]; then echo "ok $1"; else echo "FAIL $1: got [$2], wanted [$3]"; fail=1; fi; }
check exit "$rc" 0
check answer "$(echo "$out" | grep -c '^{"ok":null}$')" 1
check last "$(echo "$out" | tail -1)" '{"event":"s3-sync-complete","payload":{"failed":0,"batch":"import"}}'
check start_d1 "$(echo "$out" | grep -c '"s3-dest-sync-start","payload":{"destId":"d1","bucket":"media-one","total":2,"batch":"import"}')" 1
check done_two "$(echo "$out" | grep -c '"s3-dest-sync-complete","payload":{"destId":"media-two","bucket":"media-two","failed":0,"batch":"import"}')" 1
check progress_ok "$(echo "$out" | grep -c '"ok":true,"error":null,"batch":"import"')" 4
check no_secret "$(echo "$out" | grep -c 'secret/two')" 0

want="user-7/$a/v3/original.jpg user-7/$a/v3/preview.jpg user-7/$a/v3/thumb.jpg user-7/$a/v3/web.jpg \
user-7/$b/v3/original.mov user-7/$b/v3/thumb.jpg user-7/$b/v3/video_360.mp4 user-7/$b/v3/web.jpg"
keys() { aws_at "$@" s3api list-objects-v2 --bucket "$bucket" --query 'Contents[].Key' --output text | tr '\t' '\n' | sort | xargs; }
bucket=media-one; check keys_s3rver "$(keys "$p1" S3RVER S3RVER)" "$want"
bucket=media-two; check keys_moto "$(keys "$p2" any any)" "$want"
aws_at "$p2" any any s3api get-object --bucket media-two --key "user-7/$b/v3/original.mov" "$tmp/got" >"$tmp/head.json"
check bytes "$(cmp -s "$tmp/got" "$tmp/lib/$b/original.mov" && echo same)" same
check type "$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["ContentType"])' "$tmp/head.json")" video/quicktime
exit $fail
