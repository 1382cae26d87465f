#!/usr/bin/env bash
# Runs every test suite of the project; fails when any of them fails.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
status=0

echo "== native tests (ctest)"
(cd "$build" && ctest -j "$(nproc)" --output-on-failure --timeout 600) || status=1

exit $status
