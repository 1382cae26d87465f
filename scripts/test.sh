#!/usr/bin/env bash
# Runs every test suite of the project; fails when any of them fails.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
status=0

echo "== native tests (ctest)"
(cd "$build" && ctest -j "$(nproc)" --output-on-failure --timeout 600) || status=1

# interface and web-service stand-in
if [ -f webservice/package.json ]; then
  echo "== web-service stand-in tests (node --test)"
  (cd webservice && npm run --silent build >/dev/null && npm test) || status=1
fi
if [ -f frontend/package.json ]; then
  echo "== interface tests (vitest)"
  (cd frontend && npm test) || status=1
  echo "== interface in chromium (plain browser and injected bridge)"
  (cd frontend && npm run --silent e2e) || status=1
  echo "== interface in the desktop window (Xvfb, stand-in over HTTPS)"
  python3 frontend/tests/e2e/desktop.e2e.py "$build/vantel2" || status=1
fi

exit $status
