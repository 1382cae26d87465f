#!/usr/bin/env bash
# Runs every test suite of the project; fails when any of them fails.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
status=0

echo "== native tests (ctest)"
(cd "$build" && ctest -j "$(nproc)" --output-on-failure --timeout 600) || status=1

echo "== native unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
if cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVANTEL_SANITIZE=ON -DVANTEL_BUILD_APP=OFF >/dev/null &&
   cmake --build build-asan -j "$(nproc)"; then
  (cd build-asan &&
   ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1 \
   UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
   LSAN_OPTIONS=suppressions=$PWD/../tests/sanitizer/lsan.supp \
   ctest -L unit -j "$(nproc)" --output-on-failure --timeout 900) || status=1
else
  status=1
fi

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

# Desktop host: its end-to-end run is part of ctest (host_e2e, under Xvfb);
# the screenshot it takes is kept in $build/test-artefacts/host-window.png.
if [ -f "$build/test-artefacts/host-window.png" ]; then
  echo "== desktop host screenshot: $build/test-artefacts/host-window.png"
fi

# destinations and the import: the whole road in the desktop window
if [ -f frontend/tests/e2e/import.e2e.py ]; then
  echo "== import in the desktop window (s3rver, stand-in, JPEG/PNG/HEIC picked)"
  python3 frontend/tests/e2e/import.e2e.py "$build/vantel2" || status=1
fi

# backup centre and storage dialog: two S3 servers (s3rver and moto_server)
if [ -f frontend/tests/e2e/backup.e2e.py ]; then
  echo "== backup centre and storage actions in the desktop window (s3rver, moto_server)"
  python3 frontend/tests/e2e/backup.e2e.py "$build/vantel2" || status=1
fi

# watermark settings in chromium against the stand-in
if [ -f frontend/tests/e2e/watermark.e2e.mjs ]; then
  echo "== watermark settings in chromium"
  (cd frontend && NODE_EXTRA_CA_CERTS=../webservice/certs/ca.pem node tests/e2e/watermark.e2e.mjs) || status=1
fi

# the site's page tree: chromium against the stand-in, then the desktop window's pointer
if [ -f frontend/tests/e2e/site.e2e.mjs ]; then
  echo "== site page tree in chromium"
  (cd frontend && NODE_EXTRA_CA_CERTS=../webservice/certs/ca.pem node tests/e2e/site.e2e.mjs) || status=1
  echo "== site page tree in the desktop window (XTest pointer drag)"
  python3 frontend/tests/e2e/site.e2e.py "$build/vantel2" || status=1
fi

# session menu, dialogs and clients in chromium; session deletion in the desktop window
if [ -f frontend/tests/e2e/sessions.e2e.mjs ]; then
  echo "== session menu, dialogs and the clients screen in chromium"
  (cd frontend && NODE_EXTRA_CA_CERTS=../webservice/certs/ca.pem node tests/e2e/sessions.e2e.mjs) || status=1
  echo "== deleting a session in the desktop window (s3rver, stand-in)"
  python3 frontend/tests/e2e/sessions.e2e.py "$build/vantel2" || status=1
fi

# deliveries and products: both scopes, the form, the page placeholder, prices
# typed with a point or a comma (chromium, then WebKitGTK in the desktop window)
if [ -f frontend/tests/e2e/deliveries.e2e.mjs ]; then
  echo "== deliveries and products in chromium"
  (cd frontend && NODE_EXTRA_CA_CERTS=../webservice/certs/ca.pem node tests/e2e/deliveries.e2e.mjs) || status=1
  echo "== prices typed in the desktop window (Xvfb, XTest keys)"
  python3 frontend/tests/e2e/prices.desktop.e2e.py "$build/vantel2" || status=1
fi

# the delivery page: drags, publishing without storage, codes, share, orders and
# activity in chromium; the XTest pointer's drag and local thumbnails in the desktop window
if [ -f frontend/tests/e2e/delivery-page.e2e.mjs ]; then
  echo "== delivery page in chromium"
  (cd frontend && NODE_EXTRA_CA_CERTS=../webservice/certs/ca.pem node tests/e2e/delivery-page.e2e.mjs) || status=1
  echo "== delivery page in the desktop window (Xvfb, XTest pointer drag, local thumbnails)"
  python3 frontend/tests/e2e/delivery.desktop.e2e.py "$build/vantel2" || status=1
fi

exit $status
