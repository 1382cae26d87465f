#!/usr/bin/env bash
# Packs and signs an update for the stand-in's `--updates DIR`:
#   scripts/make-update.sh APP_DIR VERSION SECRET_KEY OUT_DIR [NOTES]
# APP_DIR is the application folder of the new release (the executable
# `vantel2` and what lies beside it); SECRET_KEY a minisign secret key file
# (minisign asks for its password when it has one). Writes
# OUT_DIR/vantel2-VERSION.tar.gz, its .minisig and release.json.
# The application's key setting is the Base64 of the public key file:
#   VANTEL2_UPDATE_PUBKEY=$(base64 -w0 minisign.pub)
set -euo pipefail
if [ $# -lt 4 ]; then
  echo "usage: $0 APP_DIR VERSION SECRET_KEY OUT_DIR [NOTES]" >&2
  exit 2
fi
app=$1 version=$2 key=$3 out=$4 notes=${5:-}
[ -x "$app/vantel2" ] || { echo "$app/vantel2 is not an executable" >&2; exit 1; }
[ -f "$app/CMakeCache.txt" ] && { echo "$app is a build tree, not an application folder" >&2; exit 1; }
mkdir -p "$out"
name="vantel2-$version.tar.gz"
tmp="$out/.$name.tmp"
tar -czf "$tmp" -C "$app" .
mv "$tmp" "$out/$name"
minisign -S -s "$key" -m "$out/$name" -x "$out/$name.minisig" -t "timestamp:$(date +%s)	file:$name	version:$version"
python3 - "$out/release.json" "$version" "$name" "$notes" <<'PY'
import datetime, json, sys
path, version, name, notes = sys.argv[1:]
now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
with open(path + ".tmp", "w") as f:
    json.dump({"version": version, "notes": notes, "pub_date": now, "package": name}, f, ensure_ascii=False)
import os
os.replace(path + ".tmp", path)
PY
echo "published $version in $out (node webservice/dist/main.js … --updates $out)"
