#!/usr/bin/env bash
# Builds the interface (frontend/dist, embedded by the native build) and the
# web-service stand-in (webservice/dist), where they exist. A folder whose
# files (sources, installed packages and built outputs) are as they were
# after its last build is not built again, so that `make build` with nothing
# changed does no interface build and the executable is not relinked; the
# fingerprint of the last build is kept in <folder>/node_modules/.vantel2-build.
set -euo pipefail
cd "$(dirname "$0")/.."

# fingerprint DIR: every file of DIR but node_modules (whose lock file
# stands for the installed packages), with its size and modification time.
fingerprint() {
  (cd "$1" && {
    find . \( -name node_modules -o -name __pycache__ \) -prune -o -type f -printf '%P %s %T@\n' | LC_ALL=C sort
    stat -c '%n %s %Y' node_modules/.package-lock.json 2>/dev/null || true
  } | sha256sum | cut -d' ' -f1)
}

for dir in frontend webservice; do
  if [ -f "$dir/package.json" ] && grep -q '"build"' "$dir/package.json"; then
    stamp="$dir/node_modules/.vantel2-build"
    if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$(fingerprint "$dir")" ]; then
      continue
    fi
    rm -f "$stamp"
    (cd "$dir" && npm run --silent build)
    if [ -d "$dir/node_modules" ]; then fingerprint "$dir" > "$stamp"; fi
  fi
done
