#!/usr/bin/env bash
# Starts the application (later: with the local web service and S3 server).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
if [ -x "$build/vantel2" ]; then
  exec "$build/vantel2"
fi
echo "The desktop application is not built yet; the command driver is $build/vantel2-invoke."
