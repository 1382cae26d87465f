#!/usr/bin/env bash
# Upload benchmark, run by hand: start_s3_sync of ITEMS items (about 5 MiB
# each: original, preview, web image and thumbnail) to one local s3rver,
# against `rclone copy` of the same folder with matching settings. Prints
# wall time, CPU seconds and peak memory of each client, and ratios; then
# our client with a quarter of the items (run first, as the server's warm-up),
# to show memory stays flat.
#
#   bench/upload/run.sh [ITEMS=200] [BUILD=build]
set -euo pipefail
cd "$(dirname "$0")/../.."
items=${1:-200}
build=${2:-build}
invoke=$build/vantel2-invoke
s3rver=tests/s3/node_modules/s3rver/bin/s3rver.js
for need in "$invoke" "$s3rver"; do [ -e "$need" ] || { echo "missing $need"; exit 1; }; done
command -v rclone >/dev/null || { echo "rclone is not installed"; exit 1; }

work=$(mktemp -d /tmp/vantel-bench-XXXXXX)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/data" "$work/lib"
for b in ours rclone quarter; do mkdir -p "$work/data/bench-$b"; done
node "$s3rver" -d "$work/data" -a 127.0.0.1 -p "$port" --silent --no-vhost-buckets \
  --configure-bucket bench-ours --configure-bucket bench-rclone --configure-bucket bench-quarter \
  >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.1; done

# Fixed inputs: one random block per size, written under every item.
python3 - "$work/lib" "$items" <<'PY'
import os, sys, uuid
root, n = sys.argv[1], int(sys.argv[2])
blocks = {name: os.urandom(size) for name, size in
          [("original.jpg", 4_600_000), ("preview.jpg", 520_000), ("web.jpg", 260_000), ("thumb.jpg", 24_000)]}
ids = []
for i in range(n):
    u = str(uuid.UUID(int=i + 1, version=4))
    os.makedirs(f"{root}/{u}")
    for name, data in blocks.items():
        with open(f"{root}/{u}/{name}", "wb") as f:
            f.write(i.to_bytes(8, "little") + data[8:])
    ids.append(u)
with open(f"{root}/../ids", "w") as f:
    f.write("\n".join(ids))
PY
total=$(du -sb "$work/lib" | cut -f1)

args() {  # args BUCKET COUNT
  python3 - "$work" "$port" "$1" "$2" <<'PY'
import json, sys
work, port, bucket, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
ids = open(f"{work}/ids").read().split()[:count]
print(json.dumps({"uuids": ids, "destDir": f"{work}/lib", "accountPrefix": "bench", "version": 1,
                  "batch": "bench", "s3Configs": [{"endpoint": f"http://127.0.0.1:{port}", "bucket": bucket,
                  "region": "us-east-1", "accessKeyId": "S3RVER", "secretAccessKey": "S3RVER"}]}))
PY
}

measure() {  # measure LABEL CMD... → "wall cpu rss_kib"
  local label=$1; shift
  /usr/bin/time -f "%e %U %S %M" -o "$work/time.$label" "$@" >"$work/out.$label" 2>&1
  read -r wall user sys rss <"$work/time.$label"
  echo "$wall $(python3 -c "print(round($user+$sys,2))") $rss"
}

sync  # the generated files reach the disk before anything is timed
# The quarter run comes first and also warms the server up.
read -r q_wall q_cpu q_rss < <(measure quarter "$invoke" start_s3_sync "$(args bench-quarter $((items / 4)))")
read -r o_wall o_cpu o_rss < <(measure ours "$invoke" start_s3_sync "$(args bench-ours "$items")")
grep -q '"failed":0,"batch":"bench"}' "$work/out.ours" || { echo "start_s3_sync reported failures:"; tail -3 "$work/out.ours"; }
# rclone 1.60 cannot load a custom CA bundle into its own transport.
read -r r_wall r_cpu r_rss < <(measure rclone env -u AWS_CA_BUNDLE rclone copy "$work/lib" :s3:bench-rclone/bench \
  --s3-provider Other --s3-endpoint "http://127.0.0.1:$port" --s3-access-key-id S3RVER \
  --s3-secret-access-key S3RVER --s3-force-path-style=true --s3-region us-east-1 \
  --transfers 6 --s3-upload-cutoff 64M --s3-chunk-size 16M --s3-disable-checksum --no-check-dest)

printf 'upload of %d items, %d bytes, to one s3rver\n' "$items" "$total"
printf '%-28s wall %7ss  cpu %7ss  peak %8s KiB\n' "start_s3_sync" "$o_wall" "$o_cpu" "$o_rss"
printf '%-28s wall %7ss  cpu %7ss  peak %8s KiB\n' "rclone copy" "$r_wall" "$r_cpu" "$r_rss"
printf '%-28s wall %7ss  cpu %7ss  peak %8s KiB\n' "start_s3_sync ($((items / 4)) items)" "$q_wall" "$q_cpu" "$q_rss"
python3 -c "print('ratio ours/rclone: wall %.2f  cpu %.2f  memory %.2f' % ($o_wall/$r_wall, $o_cpu/max($r_cpu,0.01), $o_rss/$r_rss))"
python3 -c "print('memory %d items / %d items: %.2f' % ($items, $items//4, $o_rss/$q_rss))"
