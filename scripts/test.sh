#!/usr/bin/env bash
# Runs every test suite of the project (build first: `make test` does), then
# prints the failed and skipped tests with their reasons and one line
#   tests: N passed, N failed, N skipped
# counted from each runner's own results; exits non-zero on any failure.
# A server or tool a suite needs that is missing is a failure naming it;
# VANTEL2_ALLOW_SKIP=1 (a developer's partial machine) makes it a listed skip.
# Logs and reports: BUILD/test-results/.
#
# To add a suite, append ONE line below, in the form of its runner
# (scripts/test-lib.sh describes them):
#   suite "what it checks" COMMAND ARGS…            a script: exit 0 / 77 (skip) / else fails
#   ctest_suite "what" BUILD_DIR [ctest options…]
#   node_suite "what" DIR 'FILE PATTERN'…
#   vitest_suite "what" DIR [vitest options…]
# Variables put before the runner apply to that suite only.
#   usage: scripts/test.sh [BUILD_DIR]      (JOBS=N sets the parallelism)
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=${JOBS:-$(nproc)}
source scripts/test-lib.sh
start_tests "$build"

sanitizer_build() {
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVANTEL_SANITIZE=ON -DVANTEL_BUILD_APP=OFF >/dev/null &&
    cmake --build build-asan -j "$jobs"
}

ctest_suite "native tests (ctest)" "$build" -j "$jobs" --timeout 600
suite "the summary's readers (scripts/test_results.py)" python3 tests/harness/test_results_test.py
suite "a hidden moto_server fails the storage suite (a listed skip when allowed)" bash tests/harness/missing_server_test.sh "$build"
step "sanitizer build (build-asan)" sanitizer_build
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions=$PWD/tests/sanitizer/lsan.supp \
  ctest_suite "native unit tests under AddressSanitizer and UndefinedBehaviorSanitizer" build-asan -L unit -j "$jobs" --timeout 900
node_suite "web-service stand-in (node --test)" webservice 'dist/out/webservice/test/*.test.js'
vitest_suite "interface (vitest)" frontend
NODE_EXTRA_CA_CERTS=webservice/certs/ca.pem suite "interface in chromium (plain browser and injected bridge)" node frontend/tests/e2e/browser.e2e.mjs
NODE_EXTRA_CA_CERTS=webservice/certs/ca.pem suite "the interface under /app/ in chromium: its policy, stored objects that never run (s3rver)" node frontend/tests/e2e/app-policy.e2e.mjs
suite "interface in the desktop window (Xvfb, stand-in over HTTPS)" python3 frontend/tests/e2e/desktop.e2e.py "$build/vantel2"
suite "import in the desktop window (s3rver, stand-in, JPEG/PNG/HEIC picked)" python3 frontend/tests/e2e/import.e2e.py "$build/vantel2"
suite "backup centre and storage actions in the desktop window (s3rver, moto_server)" python3 frontend/tests/e2e/backup.e2e.py "$build/vantel2"
suite "make run: the demo sign-in code, the demo's own keyring entry, a taken port" python3 tests/e2e/run/demo_run.py "$build/vantel2"
suite "two make runs side by side: own run folders, ports, windows and sign-ins; every demo item in place" python3 tests/e2e/run/two_runs.py "$build/vantel2"
NODE_EXTRA_CA_CERTS=webservice/certs/ca.pem suite "watermark settings in chromium" node frontend/tests/e2e/watermark.e2e.mjs
NODE_EXTRA_CA_CERTS=webservice/certs/ca.pem suite "site page tree in chromium" node frontend/tests/e2e/site.e2e.mjs
suite "site page tree in the desktop window (XTest pointer drag)" python3 frontend/tests/e2e/site.e2e.py "$build/vantel2"
NODE_EXTRA_CA_CERTS=webservice/certs/ca.pem suite "session menu, dialogs and the clients screen in chromium" node frontend/tests/e2e/sessions.e2e.mjs
suite "deleting a session in the desktop window (s3rver, stand-in)" python3 frontend/tests/e2e/sessions.e2e.py "$build/vantel2"
NODE_EXTRA_CA_CERTS=webservice/certs/ca.pem suite "deliveries and products in chromium" node frontend/tests/e2e/deliveries.e2e.mjs
suite "prices typed in the desktop window (Xvfb, XTest keys)" python3 frontend/tests/e2e/prices.desktop.e2e.py "$build/vantel2"
NODE_EXTRA_CA_CERTS=webservice/certs/ca.pem suite "settings page in chromium (s3rver managed storage, theme, destinations, shop)" node frontend/tests/e2e/settings.e2e.mjs
suite "settings in the desktop window (library folder, a moto_server destination filled, an update installed)" python3 frontend/tests/e2e/settings.e2e.py "$build/vantel2"

NODE_EXTRA_CA_CERTS=webservice/certs/ca.pem suite "photo grid in chromium (s3rver thumbnails through signed addresses)" node frontend/tests/e2e/grid.e2e.mjs
NODE_EXTRA_CA_CERTS=webservice/certs/ca.pem suite "site editor in chromium (markup, typing in place, picker, publication, device widths)" node frontend/tests/e2e/site-editor.e2e.mjs
suite "site editor in the desktop window (device widths, heading faces)" python3 frontend/tests/e2e/site-editor.e2e.py "$build/vantel2"
NODE_EXTRA_CA_CERTS=webservice/certs/ca.pem suite "delivery page in chromium" node frontend/tests/e2e/delivery-page.e2e.mjs
suite "delivery page in the desktop window (local thumbnails, XTest drag)" python3 frontend/tests/e2e/delivery.desktop.e2e.py "$build/vantel2"
NODE_EXTRA_CA_CERTS=webservice/certs/ca.pem suite "library screen, loupe, viewer and video in chromium (s3rver, stand-in)" node frontend/tests/e2e/library.e2e.mjs
suite "library in the desktop window: local previews and clip, poster tools, emptying the trash (s3rver)" python3 frontend/tests/e2e/library.e2e.py "$build/vantel2"
NODE_EXTRA_CA_CERTS=webservice/certs/ca.pem suite "inspector, share links and moving media in chromium (s3rver, stand-in, clipboard)" node frontend/tests/e2e/inspector.e2e.mjs
suite "inspector in the desktop window: local presence after an import, destination dots (s3rver)" python3 frontend/tests/e2e/inspector.e2e.py "$build/vantel2"
NODE_EXTRA_CA_CERTS=webservice/certs/ca.pem suite "what the screens show is what was saved, in chromium (the stand-in's slow and refused answers)" node frontend/tests/e2e/saved.e2e.mjs
suite "what the window shows is what was saved: Ctrl+Q waits for the site's save, guillemets, clients' buttons, the site toolbar (XTest)" python3 frontend/tests/e2e/saved.desktop.e2e.py "$build/vantel2"
NODE_EXTRA_CA_CERTS=webservice/certs/ca.pem suite "backups and connections as observed, in chromium (scripted storage bridge)" node frontend/tests/e2e/backup-truth.e2e.mjs
suite "backups and connections as observed, in the desktop window (moto_server, s3rver stopped and started)" python3 frontend/tests/e2e/backup-truth.e2e.py "$build/vantel2"
suite "chromium and the desktop window side by side on the demo: faces, boxes, accents, the site mosaic" python3 frontend/tests/e2e/engines.e2e.py "$build/vantel2"
NODE_EXTRA_CA_CERTS=webservice/certs/ca.pem suite "overlays own the keyboard in chromium (dialogs, viewers, menus, search, picker; real keys)" node frontend/tests/e2e/overlays.e2e.mjs
suite "overlays own the keyboard in the desktop window (the same table, XTest presses and keys)" python3 frontend/tests/e2e/overlays.desktop.e2e.py "$build/vantel2"

finish_tests
