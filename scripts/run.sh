#!/usr/bin/env bash
# Installs what is missing, builds, starts a local development wendrix-server
# (sign-in codes are shown on the page) and then Wendrix itself:
#   - with an X display (DISPLAY answers): the desktop application, whose tray
#     icon and Alt+Space open the panel and the quick-task bar;
#   - without one: `wendrix serve`, which prints the address to open in a browser.
# Ctrl-C (or "Quit" in the tray menu) stops both.
#   WENDRIX_MODE          "serve" forces the browser mode
#   WENDRIX_PORT          port of the page in the browser mode (default 8780)
#   WENDRIX_DATA_DIR      the workspace's data directory (default ~/.local/share/app.wendrix.client)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh >/dev/null
# Only the application and the server: the tests are built by scripts/test.sh.
bash scripts/build.sh wendrix wendrix-server >/dev/null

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

export WENDRIX_SERVER_URL="$server_url"
if [ "${WENDRIX_MODE:-}" != "serve" ] && [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  echo "Starting the desktop application on $DISPLAY: the tray icon or Alt+Space opens it"
  build/native/wendrix
else
  build/native/wendrix serve --port "${WENDRIX_PORT:-8780}"
fi
