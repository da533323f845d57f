#!/bin/sh
# Runs a command under a private D-Bus session bus with an unlocked, throw-away
# gnome-keyring (HOME and XDG dirs point into a temporary directory, removed after).
# Usage: with-secret-service.sh COMMAND [ARGS...]
set -u
tmp=$(mktemp -d) || exit 1
mkdir -m 700 "$tmp/run"
export HOME="$tmp" XDG_RUNTIME_DIR="$tmp/run" XDG_DATA_HOME="$tmp/data" \
  XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache" \
  WENDRIX_TEST_SECRET_SERVICE=1 WENDRIX_TEST_KEYRING_PASSWORD=wendrix-test
timeout 120 dbus-run-session -- sh -c '
  printf %s "$WENDRIX_TEST_KEYRING_PASSWORD" |
    gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null &
  keyring=$!
  if gdbus wait --session --timeout 20 org.freedesktop.secrets; then "$@"; rc=$?; else rc=1; fi
  kill "$keyring"; wait "$keyring"
  exit "$rc"' sh "$@"
rc=$?
rm -rf "$tmp"
exit "$rc"
