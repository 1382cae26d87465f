#!/usr/bin/env bash
# End-to-end test of the desktop host: an X server (Xvfb), a private D-Bus
# session and an unlocked keyring, then the driver against build/vantel2.
# usage: run.sh VANTEL2_EXECUTABLE ARTEFACT_DIR
set -euo pipefail
exe=$1
artefacts=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../support/require.sh"
need_tools Xvfb dbus-run-session gnome-keyring-daemon python3
mkdir -p "$artefacts"
export VANTEL2_E2E_EXE=$exe VANTEL2_E2E_ARTEFACTS=$artefacts
exec timeout 110 dbus-run-session -- python3 "$here/driver.py"
