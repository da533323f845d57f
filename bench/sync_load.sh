#!/usr/bin/env bash
# Sync load on wendrix-server processes sharing one database, on loopback:
#   bash bench/sync_load.sh [postgres|sqlite] [SERVERS] [options of sync_load_clients.mjs]
# postgres (the default) starts a throw-away PostgreSQL cluster in a temporary directory (as
# the user postgres when run as root; socket only, no TCP port); sqlite uses one file.
# SERVERS (default 2) server processes run in development mode on that database; everything is
# stopped and removed at the end. Exits 1 on errors, lost or repeated records.
# Needs build/server/wendrix-server (cmake --build build --target wendrix-server); WENDRIX_SERVER
# names another binary.
set -euo pipefail
cd "$(dirname "$0")/.."
backend="${1:-postgres}"
[ $# -gt 0 ] && shift
count=2
if [[ "${1:-}" =~ ^[0-9]+$ ]]; then
  count="$1"
  shift
fi
server="${WENDRIX_SERVER:-build/server/wendrix-server}"
[ -x "$server" ] || { echo "build $server first" >&2; exit 1; }

tmp="$(mktemp -d /tmp/wendrix-load-XXXXXX)"
pids=()
pgbin=""
as_pg=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  if [ -n "$pgbin" ] && [ -e "$tmp/data/postmaster.pid" ]; then
    "${as_pg[@]}" "$pgbin/pg_ctl" -D "$tmp/data" -m fast -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

case "$backend" in
  postgres)
    pgbin="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)"
    [ -x "$pgbin/initdb" ] || { echo "PostgreSQL binaries not found (install postgresql)" >&2; exit 1; }
    if [ "$(id -u)" -eq 0 ]; then
      chown postgres: "$tmp"
      as_pg=(runuser -u postgres --)
    fi
    "${as_pg[@]}" "$pgbin/initdb" -D "$tmp/data" -U wendrix -A trust -E UTF8 --locale=C --no-instructions >/dev/null
    "${as_pg[@]}" "$pgbin/pg_ctl" -D "$tmp/data" -l "$tmp/postgres.log" -w \
      -o "-k $tmp -c listen_addresses= -c max_connections=100" start >/dev/null
    "${as_pg[@]}" "$pgbin/createdb" -h "$tmp" -U wendrix wendrix
    db="postgresql://wendrix@/wendrix?host=$tmp"
    ;;
  sqlite) db="$tmp/server.db" ;;
  *) echo "backend must be postgres or sqlite" >&2; exit 2 ;;
esac

urls=()
for n in $(seq "$count"); do
  # Created here: the server's own redirection may not have run yet when it is first read.
  : >"$tmp/server-$n.out"
  "$server" --dev --listen 127.0.0.1:0 --db "$db" --key-file "$tmp/server.key" >>"$tmp/server-$n.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    port="$(sed -n 's#^wendrix-server listening on http://127.0.0.1:\([0-9]*\)$#\1#p' "$tmp/server-$n.out")"
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { cat "$tmp/server-$n.out" >&2; exit 1; }
  urls+=("http://127.0.0.1:$port")
done

echo "backend: $backend, servers: ${urls[*]}"
node bench/sync_load_clients.mjs --servers "$(IFS=,; echo "${urls[*]}")" "$@"
