#!/usr/bin/env python3
"""Load and abuse figures for wendrix-server, on loopback only, bounded in count and time.

Cases (all by default):
  slow    N connections trickle a header one byte every few seconds (reconnecting when the
          server drops them) while a normal request is timed every half second.
  memory  N concurrent pushes of the largest body the server takes, then N floods of empty
          JSON objects of that size; the server's peak memory (VmHWM) is read from /proc.
Sync load (many clients pushing and pulling) is bench/sync_load.sh.

The server: by default this script starts BIN (--server-bin) with --dev on a temporary
SQLite database. --server-cmd starts any command instead ("{dir}" is replaced by a temporary
directory; give it several times for several processes, e.g. two on one PostgreSQL); --url
uses servers already running (in development mode: sign-in reads debug_code). Clients are
spread over the servers in turn. Memory is read only from processes this script started.

Clients use source addresses 127.0.0.2 and up, one per client, as distinct users would.
--quick runs a short variant for CI: it fails (exit 1) on errors or unanswered requests,
never on speed.
"""
import argparse
import http.client
import json
import os
import re
import shlex
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class Server:
    def __init__(self, url, process=None):
        parsed = urllib.parse.urlparse(url)
        if parsed.hostname not in ("127.0.0.1", "localhost", "::1"):
            sys.exit(f"refusing a non-loopback server: {url}")
        self.host = parsed.hostname
        self.port = parsed.port
        self.process = process

    def cpu_seconds(self):
        """User and system CPU time so far, or None when this script did not start the process."""
        if self.process is None:
            return None
        with open(f"/proc/{self.process.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def memory(self):
        """(VmHWM, VmRSS) in MiB, or None when this script did not start the process."""
        if self.process is None:
            return None
        fields = {}
        with open(f"/proc/{self.process.pid}/status") as f:
            for line in f:
                name, _, value = line.partition(":")
                fields[name] = value.strip()
        return tuple(int(fields[k].split()[0]) / 1024 for k in ("VmHWM", "VmRSS"))


def start_server(command, workdir):
    argv = [a.replace("{dir}", workdir) for a in shlex.split(command)]
    process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    line = process.stdout.readline()
    m = re.match(r"wendrix-server listening on (http://\S+)", line)
    if not m:
        process.kill()
        sys.exit(f"server did not start: {line}{process.stderr.read()}")
    # Drain its output (dev-mode codes) so that it never blocks on a full pipe.
    threading.Thread(target=lambda: [None for _ in process.stdout], daemon=True).start()
    return Server(m.group(1), process)


def source_address(i):
    return f"127.0.{(i // 250) % 250}.{2 + i % 250}"


class Client:
    """One keep-alive connection from its own loopback address."""

    def __init__(self, server, index, timeout=30):
        self.server = server
        self.source = source_address(index)
        self.timeout = timeout
        self.conn = None
        self.token = None

    def request(self, method, path, body=None):
        """(status, parsed body, seconds)."""
        headers = {"Content-Type": "application/json"}
        if self.token:
            headers["Authorization"] = "Token " + self.token
        for attempt in range(2):
            if self.conn is None:
                self.conn = http.client.HTTPConnection(self.server.host, self.server.port, timeout=self.timeout,
                                                       source_address=(self.source, 0))
            started = time.perf_counter()
            try:
                self.conn.request(method, path, body=body, headers=headers)
                response = self.conn.getresponse()
                data = response.read()
                elapsed = time.perf_counter() - started
                if response.getheader("Connection", "").lower() == "close":
                    self.close()
                try:
                    parsed = json.loads(data) if data else {}
                except ValueError:
                    parsed = None
                return response.status, parsed, elapsed
            except (ConnectionError, http.client.RemoteDisconnected, http.client.BadStatusLine):
                # The server closed an idle kept-alive connection: one new try.
                self.close()
                if attempt == 1:
                    raise
            except OSError:
                self.close()
                raise

    def close(self):
        if self.conn is not None:
            self.conn.close()
        self.conn = None

    def sign_in(self, email):
        status, body, _ = self.request("POST", "/api/auth/request-code/", json.dumps({"email": email}))
        if status != 200 or "debug_code" not in body:
            raise RuntimeError(f"request-code answered {status} {body} (the server must run with --dev)")
        status, body, _ = self.request("POST", "/api/auth/verify-code/",
                                       json.dumps({"email": email, "code": body["debug_code"]}))
        if status != 200:
            raise RuntimeError(f"verify-code answered {status} {body}")
        self.token = body["token"]


def percentile(values, p):
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def ms(seconds):
    return f"{seconds * 1000:.1f} ms"


# --- slow connections -------------------------------------------------------------------------

def case_slow(servers, count, seconds, interval):
    """The slow clients run on one thread (select), so that the timed request is not held up
    by this script's own threads."""
    import selectors
    server = servers[0]
    stop = threading.Event()
    counts = {"opened": 0, "dropped": 0}

    def trickle():
        sockets = [None] * count
        next_byte = [0.0] * count
        sel = selectors.DefaultSelector()
        while not stop.is_set():
            now = time.monotonic()
            for i in range(count):
                sock = sockets[i]
                if sock is None:
                    try:
                        sock = socket.create_connection((server.host, server.port), timeout=2,
                                                        source_address=(source_address(1000 + i), 0))
                        sock.sendall(b"GET /api/health/ HTTP/1.1\r\nHost: bench\r\nX-Slow: ")
                        sock.setblocking(False)
                        sel.register(sock, selectors.EVENT_READ, i)
                        sockets[i] = sock
                        next_byte[i] = now + interval
                        counts["opened"] += 1
                    except OSError:
                        pass
                    continue
                if now >= next_byte[i]:
                    try:
                        sock.send(b"x")
                    except OSError:
                        pass
                    next_byte[i] = now + interval
            # Whatever the server sends (its time-out answer) or a close: drop and reopen.
            for key, _ in sel.select(timeout=0.05):
                sock = key.fileobj
                try:
                    data = sock.recv(65536)
                except OSError:
                    data = b""
                if data and not data.startswith(b"HTTP/1.1 408"):
                    continue
                sel.unregister(sock)
                sock.close()
                sockets[key.data] = None
                counts["dropped"] += 1
        for sock in sockets:
            if sock is not None:
                sock.close()

    thread = threading.Thread(target=trickle, daemon=True)
    thread.start()
    time.sleep(2.0)
    latencies, failures = [], 0
    deadline = time.time() + seconds
    while time.time() < deadline:
        client = Client(server, 0, timeout=5)
        try:
            status, body, elapsed = client.request("GET", "/api/health/")
            if status == 200:
                latencies.append(elapsed)
            else:
                failures += 1
        except OSError:
            failures += 1
        client.close()
        time.sleep(0.5)
    stop.set()
    thread.join()
    print(f"slow: {count} connections sending one header byte every {interval:g} s for {seconds:g} s "
          f"({counts['opened']} opened, {counts['dropped']} ended by the server and opened again)")
    if latencies:
        print(f"slow: normal requests meanwhile: {len(latencies)} answered, {failures} unanswered; "
              f"median {ms(statistics.median(latencies))}, p99 {ms(percentile(latencies, 99))}, max {ms(max(latencies))}")
    else:
        print(f"slow: normal requests meanwhile: none answered ({failures} tried, 5 s time-out each)")
    return failures == 0 and bool(latencies)


# --- memory -----------------------------------------------------------------------------------

def push_body(size):
    """A valid push of about `size` bytes: records of at most 4 MiB of ciphertext."""
    records, left, i = [], size - 64, 0
    while left > 1024:
        chunk = min(4 * 1024 * 1024, left - 400)
        records.append({"id": f"big-{i}", "kind": "note", "parent_id": None, "ciphertext": "A" * chunk,
                        "nonce": "bm9uY2U", "revision": "r1", "updated_at": "2026-01-01T00:00:00.000Z",
                        "deleted": False})
        left -= chunk + 400
        i += 1
    return json.dumps({"records": records}).encode()


def flood_body(size):
    body = bytearray(b'{"records":[{}')
    body += b",{}" * ((size - len(body) - 2) // 3)
    body += b"]}"
    return bytes(body)


def case_memory(servers, count, size, flood=True):
    server = servers[0]
    clients = [Client(server, 2000 + i, timeout=120) for i in range(count)]
    for i, c in enumerate(clients):
        c.sign_in(f"memory-{i}@bench.example")
    ok = True
    kinds = [("valid pushes", push_body(size))] + ([("floods of empty objects", flood_body(size))] if flood else [])
    for name, body in kinds:
        results = [None] * count
        barrier = threading.Barrier(count)

        def send(i):
            barrier.wait()
            try:
                results[i] = clients[i].request("POST", "/api/sync/", body)[:2]
            except OSError as e:
                results[i] = (0, str(e))

        threads = [threading.Thread(target=send, args=(i,)) for i in range(count)]
        started = time.perf_counter()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        took = time.perf_counter() - started
        statuses = {}
        for status, answer in results:
            key = f"{status} {answer.get('detail', '') if isinstance(answer, dict) else answer}".strip()
            statuses[key] = statuses.get(key, 0) + 1
        memory = server.memory()
        peak = f"; server peak memory (VmHWM) {memory[0]:.0f} MiB, now (VmRSS) {memory[1]:.0f} MiB" if memory else ""
        print(f"memory: {count} concurrent {name} of {len(body) / 1048576:.1f} MiB in {took:.1f} s: "
              f"answers {statuses}{peak}")
        ok = ok and all(status != 0 for status, _ in results)
    return ok


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--server-bin", default=os.path.join(ROOT, "build/server/wendrix-server"))
    parser.add_argument("--server-cmd", action="append", default=[])
    parser.add_argument("--url", action="append", default=[])
    parser.add_argument("--case", choices=("slow", "memory"), action="append")
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--memory-count", type=int, default=16, help="memory: concurrent bodies (default 16)")
    parser.add_argument("--memory-mib", type=float, default=16, help="memory: body size in MiB (default 16)")
    parser.add_argument("--no-flood", action="store_true", help="memory: valid pushes only")
    args = parser.parse_args()
    cases = args.case or ["slow", "memory"]

    with tempfile.TemporaryDirectory(prefix="wendrix-load-") as workdir:
        servers = [Server(u) for u in args.url]
        commands = args.server_cmd or ([] if servers else
                                       [f"{shlex.quote(args.server_bin)} --dev --listen 127.0.0.1:0 --db {{dir}}/bench.db"
                                        # Every client signs in: more than the guessing bound allows.
                                        " --sign-in-tries-per-hour 100000"])
        for command in commands:
            servers.append(start_server(command, workdir))
        ok = True
        try:
            if "slow" in cases:
                ok &= case_slow(servers, *((20, 3, 1.0) if args.quick else (200, 30, 3.0)))
            if "memory" in cases:
                ok &= case_memory(servers, *((4, 4 * 1024 * 1024) if args.quick else
                                             (args.memory_count, int(args.memory_mib * 1024 * 1024) - 4096)),
                                  not args.no_flood)
        finally:
            for s in servers:
                if s.process is not None:
                    s.process.terminate()
                    s.process.wait(timeout=30)
    print(f"machine: {os.cpu_count()} CPUs, load average {os.getloadavg()[0]:.1f} at the end")
    print("result: ok" if ok else "result: FAILED")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
