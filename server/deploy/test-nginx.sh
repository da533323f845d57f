#!/usr/bin/env bash
# Starts the real wendrix-server behind nginx configured from nginx-wendrix.conf (loopback
# ports, a self-signed certificate made here) and calls it through TLS. nginx runs as
# `nobody` when this runs as root. Usage: test-nginx.sh PATH/TO/wendrix-server
set -euo pipefail
server_bin=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
server_pid=""
nginx_pid=""
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  [ -f "$tmp/nginx/error.log" ] && cat "$tmp/nginx/error.log" >&2
  exit 1
}

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# The server, as the systemd unit starts it but on a free port and in development mode.
"$server_bin" --listen 127.0.0.1:0 --dev --db "$tmp/server.db" --trusted-proxy 127.0.0.1 >"$tmp/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 200); do
  grep -q "listening on" "$tmp/server.out" && break
  sleep 0.05
done
server_port=$(sed -n 's|^wendrix-server listening on http://127.0.0.1:\([0-9]*\)$|\1|p' "$tmp/server.out")
[ -n "$server_port" ] || fail "server did not start: $(cat "$tmp/server.out")"

openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost \
  -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" \
  -keyout "$tmp/tls.key" -out "$tmp/tls.crt" 2>/dev/null

# nginx: the deployed site with loopback ports, the test certificate and the test server.
tls_port=$(free_port)
plain_port=$(free_port)
mkdir -p "$tmp/nginx"
sed -e "s|server 127.0.0.1:8787;|server 127.0.0.1:$server_port;|" \
    -e "s|listen 443 ssl http2;|listen 127.0.0.1:$tls_port ssl http2;|" \
    -e "s|listen 80;|listen 127.0.0.1:$plain_port;|" \
    -e "/listen \[::\]/d" \
    -e "s|server_name wendrix.example.org;|server_name localhost;|" \
    -e "s|ssl_certificate .*;|ssl_certificate $tmp/tls.crt;|" \
    -e "s|ssl_certificate_key .*;|ssl_certificate_key $tmp/tls.key;|" \
    "$here/nginx-wendrix.conf" >"$tmp/nginx/site.conf"
grep -q "server 127.0.0.1:$server_port;" "$tmp/nginx/site.conf" || fail "upstream not found in the site config"
grep -q "listen 127.0.0.1:$tls_port ssl" "$tmp/nginx/site.conf" || fail "TLS listener not found in the site config"
cat >"$tmp/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/error.log warn;
events { worker_connections 256; }
http {
    access_log off;
    client_body_temp_path $tmp/nginx/body;
    proxy_temp_path $tmp/nginx/proxy;
    fastcgi_temp_path $tmp/nginx/fastcgi;
    uwsgi_temp_path $tmp/nginx/uwsgi;
    scgi_temp_path $tmp/nginx/scgi;
    include $tmp/nginx/site.conf;
}
CONF
run_as=()
if [ "$(id -u)" = 0 ]; then
  chmod 755 "$tmp"
  chmod 644 "$tmp/tls.key"
  chown -R nobody "$tmp/nginx"
  run_as=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
fi
"${run_as[@]}" nginx -e "$tmp/nginx/error.log" -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" -t -q || fail "nginx -t"
"${run_as[@]}" nginx -e "$tmp/nginx/error.log" -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" &
nginx_pid=$!

base="https://127.0.0.1:$tls_port"
tls=(curl -sS --cacert "$tmp/tls.crt" --max-time 20)
for _ in $(seq 200); do
  "${tls[@]}" -o /dev/null "$base/api/health/" 2>/dev/null && break
  sleep 0.05
done

answer() {  # answer CURL-ARGS…: prints "STATUS BODY"
  local out
  out=$("${tls[@]}" -w '\n%{http_code}' "$@")
  printf '%s %s' "${out##*$'\n'}" "${out%$'\n'*}"
}
expect() {  # expect WHAT EXPECTED ACTUAL
  [ "$2" = "$3" ] || fail "$1: expected $2, got $3"
}

expect "health through TLS" '200 {"status":"ok"}' "$(answer "$base/api/health/")"
code=$("${tls[@]}" -H 'Content-Type: application/json' -d '{"email":"tls@example.com"}' "$base/api/auth/request-code/" |
  python3 -c 'import json, sys; print(json.load(sys.stdin)["debug_code"])')
token=$("${tls[@]}" -H 'Content-Type: application/json' -d "{\"email\":\"tls@example.com\",\"code\":\"$code\"}" \
  "$base/api/auth/verify-code/" | python3 -c 'import json, sys; print(json.load(sys.stdin)["token"])')
expect "me through TLS" "tls@example.com" "$("${tls[@]}" -H "Authorization: Token $token" "$base/api/auth/me/" |
  python3 -c 'import json, sys; print(json.load(sys.stdin)["user"]["email"])')"
expect "push through TLS" '{"accepted":[]}' "$("${tls[@]}" -H "Authorization: Token $token" -H 'Content-Type: application/json' \
  -d '{"records":[]}' "$base/api/sync/")"
expect "server's own refusal passes through" '401 {"detail":"Invalid token."}' \
  "$(answer -H "Authorization: Token nope" "$base/api/auth/me/")"
head -c $((16 * 1024 * 1024 + 1)) /dev/zero >"$tmp/too-large"
expect "body over the limit" '413 {"detail":"Request body too large (limit 16 MiB)"}' \
  "$(answer -H "Authorization: Token $token" --data-binary @"$tmp/too-large" "$base/api/sync/")"
expect "outside /api/" '404 {"detail":"Not found."}' "$(answer "$base/")"
expect "plain HTTP is sent to TLS" "301 https://localhost/api/health/" \
  "$(curl -sS -o /dev/null -w '%{http_code} %{redirect_url}' -H 'Host: localhost' "http://127.0.0.1:$plain_port/api/health/")"
kill "$server_pid" && wait "$server_pid" || true
server_pid=""
expect "server down" '503 {"detail":"The server is unavailable, try again later"}' \
  "$(answer "$base/api/health/")"

# The unit file is well-formed (when systemd's checker is present).
if command -v systemd-analyze >/dev/null; then
  sed -e "s|/usr/local/bin/wendrix-server|$server_bin|" "$here/wendrix-server.service" >"$tmp/wendrix-server.service"
  # Complaints about the file's own lines ("FILE:LINE: Unknown key …") fail the test.
  out=$(systemd-analyze verify "$tmp/wendrix-server.service" 2>&1 || true)
  if echo "$out" | grep -q "wendrix-server.service:[0-9]"; then
    fail "systemd-analyze verify: $out"
  fi
fi
echo "nginx TLS deployment: ok"
