#!/usr/bin/env bash
# make test's own check that a missing server never passes unseen: with
# moto_server hidden (a failing stub first on PATH), the storage suite
# s3_client_test fails and the summary names moto_server; with
# VANTEL2_ALLOW_SKIP=1 the same case is skipped and the summary lists it.
#   usage: missing_server_test.sh BUILD_DIR
set -uo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/bin"
printf '#!/bin/sh\necho "moto_server hidden by the test" >&2\nexit 1\n' > "$tmp/bin/moto_server"
chmod +x "$tmp/bin/moto_server"

status=0
expect() {  # expect LABEL COMMAND… (a test of the output)
  local label=$1
  shift
  if "$@"; then echo "ok - $label"; else echo "not ok - $label"; status=1; fi
}

# run_storage RUN_DIR [VAR=VALUE…]: the storage suite through the same runner
# and summary as make test; its output in RUN_DIR/out, its status in RUN_DIR/status.
run_storage() {
  local dir=$1
  shift
  mkdir -p "$dir"
  env "$@" PATH="$tmp/bin:$PATH" bash -c '
    source scripts/test-lib.sh
    start_tests "$1"
    ctest_suite "storage" "$2" -R "^s3_client_test\$"
    finish_tests' run "$dir" "$build" > "$dir/out" 2>&1
  echo $? > "$dir/status"
}

run_storage "$tmp/strict" VANTEL2_ALLOW_SKIP=
expect "hidden moto_server: the run fails" [ "$(cat "$tmp/strict/status")" != 0 ]
expect "hidden moto_server: the failure names it" \
  grep -q '^failed:  \[storage\] RealServers.MotoRoundTrip: missing: .*moto_server' "$tmp/strict/out"
expect "hidden moto_server: the summary counts the failure" \
  grep -Eq '^tests: [0-9]+ passed, 1 failed, 0 skipped$' "$tmp/strict/out"

run_storage "$tmp/allowed" VANTEL2_ALLOW_SKIP=1
expect "VANTEL2_ALLOW_SKIP=1: the run passes" [ "$(cat "$tmp/allowed/status")" = 0 ]
expect "VANTEL2_ALLOW_SKIP=1: the skip is listed with its reason" \
  grep -q '^skipped: \[storage\] RealServers.MotoRoundTrip: .*moto_server' "$tmp/allowed/out"
expect "VANTEL2_ALLOW_SKIP=1: the summary counts the skip" \
  grep -Eq '^tests: [0-9]+ passed, 0 failed, 1 skipped$' "$tmp/allowed/out"

if [ $status != 0 ]; then
  echo "--- the strict run:"; cat "$tmp/strict/out"
  echo "--- the run with skips allowed:"; cat "$tmp/allowed/out"
fi
exit $status
