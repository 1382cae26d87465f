#!/usr/bin/env bash
# End-to-end test of an update in the desktop window: Xvfb, a private D-Bus
# session, the web-service stand-in publishing a signed package, then the
# driver against a copy of build/vantel2 in a temporary application folder.
# usage: run.sh VANTEL2_EXECUTABLE SOURCE_DIR
set -euo pipefail
exe=$1
src=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../support/require.sh"
need_tools Xvfb dbus-run-session python3 node minisign tar
[ -f "$src/webservice/dist/main.js" ] || missing "the stand-in is not built (scripts/build-web.sh)"
export VANTEL2_E2E_EXE=$exe VANTEL2_E2E_STANDIN=$src/webservice/dist/main.js
exec timeout 150 dbus-run-session -- python3 "$here/driver.py"
