#!/usr/bin/env bash
# Installs what the project needs and is missing: the Debian packages listed
# in scripts/debian-packages.txt, then the npm packages of each package.json;
# then checks every tool the tests and `make run` use. Safe to run again;
# does nothing when everything is there.
# moto_server (an S3 server the storage tests run) is neither a Debian nor an
# npm package: when it is missing, setup stops and says how to get it
# (VANTEL2_ALLOW_SKIP=1 goes on without it, for a developer's partial machine).
set -euo pipefail
cd "$(dirname "$0")/.."

sudo_cmd=()
if [ "$(id -u)" != 0 ]; then sudo_cmd=(sudo); fi

mapfile -t wanted < <(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' -e 's/[[:space:]]//g' scripts/debian-packages.txt | sort -u)
# One query for all of them (a package dpkg has never heard of is missing).
mapfile -t installed < <(dpkg-query -W -f='${Package} ${Status}\n' "${wanted[@]}" 2>/dev/null |
  awk '$NF == "installed" && $(NF-1) == "ok" { sub(/:.*/, "", $1); print $1 }')
missing=()
for pkg in "${wanted[@]}"; do
  found=0
  for have in "${installed[@]}"; do [ "$have" = "$pkg" ] && { found=1; break; }; done
  [ $found = 1 ] || missing+=("$pkg")
done
# Node and npm: any installed Node (some machines carry a Node package whose
# npm is built in, which Debian's npm package would conflict with); else
# Debian's own.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  missing+=(nodejs npm)
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages: each folder with a package.json and a lock file.
for dir in $(git ls-files '*package-lock.json' 2>/dev/null | xargs -r -n1 dirname); do
  if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    echo "setup: npm ci in $dir"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
done

# The tools the tests and `make run` call by name.
tools=(cmake ninja g++ pkg-config node npm python3 openssl curl ffmpeg ffprobe heif-enc exiv2 vipsthumbnail
  minisign tar rclone aws Xvfb xauth dbus-run-session gnome-keyring-daemon secret-tool gdbus chromium
  glib-compile-resources timeout setsid)
absent=()
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null 2>&1 || absent+=("$tool")
done
if [ ${#absent[@]} -gt 0 ]; then
  echo "setup: still missing after the installation: ${absent[*]} (see scripts/debian-packages.txt)" >&2
  exit 1
fi
if ! command -v moto_server >/dev/null 2>&1; then
  cat >&2 <<'TEXT'
setup: moto_server is missing. The storage tests run it as a second S3 server;
it is neither a Debian nor an npm package. Install moto's server for Python,
for example:
    pipx install 'moto[server]'        (or: pip install --user 'moto[server]')
so that `moto_server` is on PATH, then run `make setup` again.
TEXT
  if [ "${VANTEL2_ALLOW_SKIP:-}" != 1 ]; then exit 1; fi
  echo "setup: going on without moto_server (VANTEL2_ALLOW_SKIP=1): its tests will be skipped" >&2
fi
