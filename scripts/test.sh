#!/usr/bin/env bash
# Runs every test suite of the project; fails when any of them fails.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
status=0

echo "== native tests (ctest)"
(cd "$build" && ctest -j "$(nproc)" --output-on-failure --timeout 600) || status=1

# Desktop host: its end-to-end run is part of ctest (host_e2e, under Xvfb);
# the screenshot it takes is kept in $build/test-artefacts/host-window.png.
if [ -f "$build/test-artefacts/host-window.png" ]; then
  echo "== desktop host screenshot: $build/test-artefacts/host-window.png"
fi

exit $status
