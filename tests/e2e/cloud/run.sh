#!/usr/bin/env bash
# The cloud commands end to end through vantel2-invoke against s3rver:
# repair, connection test, verification, analysis, backup, download and
# deletion of one item. Fails when s3rver is not installed (exit 77, skipped,
# with VANTEL2_ALLOW_SKIP=1).
#   run.sh path/to/vantel2-invoke
set -u
invoke=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../support/require.sh"
s3rver=$here/../../s3/node_modules/s3rver/bin/s3rver.js
[ -f "$s3rver" ] || missing "s3rver is not installed (npm ci in tests/s3)"

work=$(mktemp -d)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/data" "$work/lib"
"$here/../../s3/s3rver.sh" -d "$work/data" -a 127.0.0.1 -p "$port" --silent --no-vhost-buckets >"$work/s3rver.log" 2>&1 &
server=$!
cleanup() { kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
for _ in $(seq 50); do curl -s "http://127.0.0.1:$port" >/dev/null && break; sleep 0.1; done
curl -s -X PUT "http://127.0.0.1:$port/e2e" >/dev/null

status=0
expect() {  # expect NAME EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then
    echo "FAIL $1"; echo "  expected: $2"; echo "  actual:   $3"; status=1
  else
    echo "ok   $1"
  fi
}

U=0b7e2f3a-1c2d-4e5f-8a9b-0c1d2e3f4a5b
K=acct/$U/v1
C='{"endpoint":"http://127.0.0.1:'$port'","bucket":"e2e","region":"us-east-1","accessKeyId":"S3RVER","secretAccessKey":"S3RVER","destId":"d1"}'
mkdir -p "$work/lib/$U"
printf thumb >"$work/lib/$U/thumb.jpg"
printf web >"$work/lib/$U/web.jpg"
head -c 2000 /dev/urandom >"$work/lib/$U/original.jpg"
cp "$work/lib/$U/original.jpg" "$work/original.bak"

out=$("$invoke" repair_s3_sync '{"missingFiles":["'$K'/thumb.jpg","'$K'/web.jpg","'$K'/original.jpg"],"destDir":"'$work/lib'","s3Config":'"$C"',"accountPrefix":"acct"}')
expect "repair answer" '{"ok":3}' "$(tail -1 <<<"$out")"
expect "repair events" 4 "$(grep -c '"event":"s3-repair-' <<<"$out")"

out=$("$invoke" check_s3_status '{"s3Config":'"$C"',"accountPrefix":"acct"}')
expect "check_s3_status" '{"ok":{"connected":true,"totalObjects":3,"totalSizeBytes":2008,"error":null}}' "$out"

out=$("$invoke" validate_s3_sync '{"images":[{"id":"'$U'","format":"jpg","version":1}],"s3Configs":['"$C"'],"accountPrefix":"acct"}')
expect "validate_s3_sync" '{"ok":{"destinations":[{"destId":"d1","bucket":"e2e","totalExpected":3,"totalFound":3,"missingFiles":[],"extraFiles":[],"error":null}]}}' "$out"

out=$("$invoke" analyze_backups '{"sessions":[{"id":"s1","images":[{"id":"'$U'","format":"jpg","version":1,"originalBytes":2000}]}],"s3Configs":['"$C"'],"accountPrefix":"acct"}')
expect "analyze_backups" '{"ok":{"buckets":[{"bucket":"e2e","bytes":2008,"objects":3,"reachable":true,"error":null}],"sessions":[{"sessionId":"s1","dests":[{"bucket":"e2e","validated":1,"total":1,"missingKeys":[],"error":null}]}]}}' "$out"

out=$("$invoke" backup_session '{"sessionId":"s1","missingKeys":["'$K'/preview.jpg"],"destConfig":'"$C"',"sourceConfig":null,"destDir":"'$work/lib'","accountPrefix":"acct"}')
expect "backup_session" '{"event":"backup-session-start","payload":{"sessionId":"s1","destId":"d1","bucket":"e2e","total":1}}
{"event":"backup-progress","payload":{"sessionId":"s1","destId":"d1","bucket":"e2e","key":"'$K'/preview.jpg","success":false,"error":"no source for '$K'/preview.jpg (neither local nor cloud)"}}
{"event":"backup-session-complete","payload":{"sessionId":"s1","destId":"d1","bucket":"e2e","done":0,"total":1,"failed":1}}
{"ok":0}' "$out"

rm "$work/lib/$U/original.jpg"
out=$("$invoke" download_from_s3 '{"uuid":"'$U'","variant":"original.jpg","destDir":"'$work/lib'","s3Config":'"$C"',"accountPrefix":"acct","version":1}')
expect "download_from_s3" '{"ok":"'$work/lib/$U'/original.jpg"}' "$out"
cmp -s "$work/original.bak" "$work/lib/$U/original.jpg"; expect "downloaded bytes" 0 $?
expect "no temporary file" "original.jpg thumb.jpg web.jpg" "$(ls "$work/lib/$U" | tr '\n' ' ' | sed 's/ $//')"

out=$("$invoke" delete_image_files '{"uuids":["'$U'"],"destDir":"'$work/lib'","s3Configs":['"$C"'],"accountPrefix":"acct"}')
expect "delete_image_files" '{"event":"delete-progress","payload":{"bucket":"e2e","deleted":3}}
{"ok":3}' "$out"
[ -e "$work/lib/$U" ]; expect "local folder removed" 1 $?

# Listings past 1,000 keys on the server `make run` starts (same launcher):
# 375 photos of four files each, 1,500 objects, uploaded, counted, verified,
# analysed and deleted; the aws command-line client checks what is stored.
command -v aws >/dev/null || { echo "FAIL the aws command-line client is not on PATH"; exit 1; }
export AWS_ACCESS_KEY_ID=S3RVER AWS_SECRET_ACCESS_KEY=S3RVER AWS_DEFAULT_REGION=us-east-1
stored() { aws --endpoint-url "http://127.0.0.1:$port" s3api list-objects-v2 --bucket e2e --prefix many/ \
  --query 'Contents[].Key' --output json | python3 -c 'import json,sys; print(len(json.load(sys.stdin) or []))'; }
mapfile -t ids < <(python3 -c 'import uuid; [print(uuid.uuid4()) for _ in range(375)]')
for id in "${ids[@]}"; do
  mkdir -p "$work/many/$id"
  for f in thumb.jpg web.jpg preview.jpg original.jpg; do printf x >"$work/many/$id/$f"; done
done
uuids=$(printf '"%s",' "${ids[@]}"); uuids="[${uuids%,}]"
images=$(printf '{"id":"%s","format":"jpg","version":1},' "${ids[@]}"); images="[${images%,}]"
backups=$(printf '{"id":"%s","format":"jpg","version":1,"originalBytes":1},' "${ids[@]}"); backups="[${backups%,}]"

out=$("$invoke" start_s3_sync '{"uuids":'"$uuids"',"destDir":"'$work/many'","s3Configs":['"$C"'],"accountPrefix":"many","version":1}')
expect "1,500 uploads" '{"event":"s3-sync-complete","payload":{"failed":0,"batch":""}}' "$(grep s3-sync-complete <<<"$out")"
expect "aws lists 1,500 objects" 1500 "$(stored)"
out=$("$invoke" check_s3_status '{"s3Config":'"$C"',"accountPrefix":"many"}')
expect "check_s3_status past 1,000 keys" '{"ok":{"connected":true,"totalObjects":1500,"totalSizeBytes":1500,"error":null}}' "$out"
out=$("$invoke" validate_s3_sync '{"images":'"$images"',"s3Configs":['"$C"'],"accountPrefix":"many"}')
# Expected: thumbnail, web image and original of each; the previews are extra.
expect "validate_s3_sync past 1,000 keys" '[1125, 1500, 0, 375, None]' \
  "$(python3 -c 'import json,sys; d=json.load(sys.stdin)["ok"]["destinations"][0]; print([d["totalExpected"], d["totalFound"], len(d["missingFiles"]), len(d["extraFiles"]), d["error"]])' <<<"$out")"
out=$("$invoke" analyze_backups '{"sessions":[{"id":"s2","images":'"$backups"'}],"s3Configs":['"$C"'],"accountPrefix":"many"}')
expect "analyze_backups past 1,000 keys" '{"ok":{"buckets":[{"bucket":"e2e","bytes":1500,"objects":1500,"reachable":true,"error":null}],"sessions":[{"sessionId":"s2","dests":[{"bucket":"e2e","validated":375,"total":375,"missingKeys":[],"error":null}]}]}}' "$out"
out=$("$invoke" delete_image_files '{"uuids":'"$uuids"',"destDir":"'$work/many'","s3Configs":['"$C"'],"accountPrefix":"many"}')
expect "delete_image_files of 1,500 objects" '{"event":"delete-progress","payload":{"bucket":"e2e","deleted":1500}}
{"ok":1500}' "$out"
expect "aws lists nothing left" 0 "$(stored)"
expect "local folders removed" 0 "$(find "$work/many" -mindepth 1 -maxdepth 1 | wc -l)"
exit $status
