#!/usr/bin/env bash
# Builds the interface (frontend/dist, embedded by the native build) and the
# web-service stand-in (webservice/dist), where they exist.
set -euo pipefail
cd "$(dirname "$0")/.."
for dir in frontend webservice; do
  if [ -f "$dir/package.json" ] && grep -q '"build"' "$dir/package.json"; then
    (cd "$dir" && npm run --silent build)
  fi
done
