#!/usr/bin/env bash
# Starts the application (build it first: `make build`). Registers the
# vantel2:// deep-link handler for this build, then runs build/vantel2 with
# the given arguments (e.g. a deep link).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
exe="$(pwd)/$build/vantel2"
if [ ! -x "$exe" ]; then
  echo "run: $exe is not built; run 'make build' first" >&2
  exit 1
fi

# Deep links: a desktop entry handling x-scheme-handler/vantel2 for this build.
apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$apps"
sed "s|@EXEC@|\"$exe\"|" src/app/vantel2.desktop > "$apps/vantel2.desktop.tmp"
mv "$apps/vantel2.desktop.tmp" "$apps/vantel2.desktop"
if command -v update-desktop-database >/dev/null 2>&1; then update-desktop-database "$apps" >/dev/null 2>&1 || true; fi
if command -v xdg-mime >/dev/null 2>&1; then
  xdg-mime default vantel2.desktop x-scheme-handler/vantel2 || echo "run: xdg-mime could not register the vantel2 scheme" >&2
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display (DISPLAY or WAYLAND_DISPLAY); the window needs one" >&2
  exit 1
fi
exec "$exe" "$@"
