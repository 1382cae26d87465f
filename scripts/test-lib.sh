# The suite runners of scripts/test.sh (sourced, from the repository root).
# Each runs one suite, shows its output, keeps it in $results/NN-name.log and
# records its counts, read from the runner's own output, for the summary
# (scripts/test_results.py):
#
#   suite NAME COMMAND ARGS…          a script or program: exit 0 passes, 77 is a
#                                     skip (its last "skipped: …" line says why),
#                                     anything else fails
#   ctest_suite NAME BUILD_DIR [ctest options…]
#                                     ctest's JUnit report, and for GoogleTest
#                                     binaries their own JSON reports (every case,
#                                     with the reason of each skip)
#   node_suite NAME DIR 'PATTERN'…    node --test on the files (patterns expanded in DIR):
#                                     its closing counts and TAP entries
#   vitest_suite NAME DIR [vitest options…]
#                                     `npm test` in DIR with Vitest's JSON report
#   step NAME COMMAND ARGS…           a preparation (a build): counted only when
#                                     it fails
#
# Environment variables before a runner apply to that suite only:
#   FOO=1 suite "name" command
# start_tests BUILD opens a run, finish_tests prints the summary and answers
# its status.

start_tests() {
  mkdir -p "$1"
  results="$(cd "$1" && pwd)/test-results"
  rm -rf "$results"
  mkdir -p "$results"
  suite_index=0
}

# _suite_files NAME: sets $slug and $log for the next suite.
_suite_files() {
  suite_index=$((suite_index + 1))
  slug=$(printf '%02d-%s' "$suite_index" "$(printf '%s' "$1" | tr -c 'A-Za-z0-9' '-' | tr -s '-' | sed 's/-$//')")
  log="$results/$slug.log"
  echo
  echo "== $1"
}

# _run LOG COMMAND…: runs the command with its output shown and kept; answers its status.
_run() {
  local out=$1
  shift
  "$@" 2>&1 | tee "$out"
  return "${PIPESTATUS[0]}"
}

suite() {
  local name=$1
  shift
  _suite_files "$name"
  _run "$log" "$@"
  python3 scripts/test_results.py script "$results/$slug.result.json" "$name" $? "$log"
}

step() {
  local name=$1
  shift
  _suite_files "$name"
  _run "$log" "$@"
  local status=$?
  if [ $status != 0 ]; then
    python3 scripts/test_results.py script "$results/$slug.result.json" "$name" $status "$log"
  fi
}

ctest_suite() {
  local name=$1 dir=$2
  shift 2
  _suite_files "$name"
  local reports="$results/$slug.gtest"
  mkdir -p "$reports"
  (cd "$dir" && VANTEL2_TEST_REPORTS="$reports" _run "$log" \
    ctest --output-on-failure --output-junit "$results/$slug.junit.xml" "$@")
  python3 scripts/test_results.py ctest "$results/$slug.result.json" "$name" $? "$log" \
    "$results/$slug.junit.xml" "$reports"
}

node_suite() {
  local name=$1 dir=$2
  shift 2
  _suite_files "$name"
  local tap="$results/$slug.tap"
  # The file patterns are expanded inside DIR.
  # shellcheck disable=SC2068
  (cd "$dir" && _run "$log" node --test --test-reporter=spec --test-reporter-destination=stdout \
    --test-reporter=tap --test-reporter-destination="$tap" $@)
  python3 scripts/test_results.py node "$results/$slug.result.json" "$name" $? "$log" "$tap"
}

vitest_suite() {
  local name=$1 dir=$2
  shift 2
  _suite_files "$name"
  local report="$results/$slug.vitest.json"
  (cd "$dir" && _run "$log" npm test --silent -- --reporter=default --reporter=json \
    --outputFile.json="$report" "$@")
  python3 scripts/test_results.py vitest "$results/$slug.result.json" "$name" $? "$log" "$report"
}

finish_tests() {
  echo
  echo "== summary (logs in $results/)"
  python3 scripts/test_results.py summary "$results"
}
