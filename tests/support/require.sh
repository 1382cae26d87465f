# Sourced by the test scripts. `missing WHY` ends a script that lacks a tool,
# server or file it needs: a failure naming it (exit 1), or, with
# VANTEL2_ALLOW_SKIP=1, a skip (exit 77: ctest's SKIP_RETURN_CODE, listed by
# `make test`). `need_tools TOOL…` calls it for the first tool not on PATH.
missing() {
  if [ "${VANTEL2_ALLOW_SKIP:-}" = 1 ]; then
    echo "skipped: $*"
    exit 77
  fi
  echo "missing: $* (VANTEL2_ALLOW_SKIP=1 skips instead)"
  exit 1
}
need_tools() {
  local tool
  for tool; do
    command -v "$tool" >/dev/null 2>&1 || missing "$tool is not installed (make setup)"
  done
}
