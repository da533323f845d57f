#!/usr/bin/env bash
# Installs what is missing, builds, and starts Wendrix in the browser mode:
# a local development wendrix-server (sign-in codes are shown on the page) and
# `wendrix serve`, which prints the address to open. Ctrl-C stops both.
#   WENDRIX_PORT          port of the page (default 8780)
#   WENDRIX_DATA_DIR      the workspace's data directory (default ~/.local/share/app.wendrix.client)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh >/dev/null
bash scripts/build.sh >/dev/null

server_url="http://127.0.0.1:8787"
server_dir="${XDG_DATA_HOME:-$HOME/.local/share}/wendrix-server"
mkdir -p "$server_dir"
chmod 700 "$server_dir"

server_pid=""
stop_server() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null; true; }
trap stop_server EXIT

if curl -s -o /dev/null "$server_url/api/auth/me/"; then
  echo "Using the wendrix-server already running at $server_url"
else
  build/server/wendrix-server --listen 127.0.0.1:8787 --db "$server_dir/server.db" --dev \
    >"$server_dir/server.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 1 100); do
    grep -q "listening" "$server_dir/server.log" 2>/dev/null && break
    if ! kill -0 "$server_pid" 2>/dev/null; then
      echo "wendrix-server did not start:" >&2
      cat "$server_dir/server.log" >&2
      exit 1
    fi
    sleep 0.1
  done
  echo "Started a development wendrix-server at $server_url (log: $server_dir/server.log)"
fi

WENDRIX_SERVER_URL="$server_url" build/native/wendrix serve --port "${WENDRIX_PORT:-8780}"
