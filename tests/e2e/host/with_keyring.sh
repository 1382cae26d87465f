#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked keyring of
# its own (gnome-keyring's Secret Service, its files in a temporary folder),
# so a test never meets the user's keyring; both stop with the command.
#   usage: with_keyring.sh COMMAND ARGS…
set -u
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../support/require.sh"
need_tools dbus-run-session gnome-keyring-daemon gdbus
if [ -z "${VANTEL2_PRIVATE_BUS:-}" ]; then
  exec env VANTEL2_PRIVATE_BUS=1 dbus-run-session -- bash "$0" "$@"
fi
tmp=$(mktemp -d)
export HOME=$tmp XDG_DATA_HOME=$tmp/data XDG_CONFIG_HOME=$tmp/config XDG_CACHE_HOME=$tmp/cache
printf pw | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
keyring=$!
for _ in $(seq 50); do
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true && break
  sleep 0.1
done
"$@"
status=$?
kill "$keyring" 2>/dev/null
wait "$keyring" 2>/dev/null
rm -rf "$tmp"
exit $status
