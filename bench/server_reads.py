#!/usr/bin/env python3
"""Does one user's big pull hold up another user's calls? Against a real wendrix-server on loopback.

Starts the server (development mode) on a temporary database, fills one account with
--records records of --record-kib KiB of ciphertext, then times another account's
GET /api/auth/me/ on its own and while --pullers threads pull the whole big account over and
over, page by page. Prints the latency figures of both runs.

Bounded: one account of records x record size, --calls timed calls per run, loopback only.
  python3 bench/server_reads.py [--server build/server/wendrix-server]
"""
import argparse
import http.client
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time


def start_server(binary, workdir):
    proc = subprocess.Popen([binary, "--listen", "127.0.0.1:0", "--dev", "--db", os.path.join(workdir, "server.db")],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    match = re.search(r":(\d+)$", line.strip())
    if not match:
        proc.kill()
        sys.exit("server did not start: " + line + proc.stderr.read())
    return proc, int(match.group(1))


def call(conn, method, path, body=None, token=None):
    headers = {"Content-Type": "application/json"}
    if token:
        headers["Authorization"] = "Token " + token
    conn.request(method, path, None if body is None else json.dumps(body), headers)
    answer = conn.getresponse()
    return answer.status, answer.read()


def sign_in(port, email):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    _, body = call(conn, "POST", "/api/auth/request-code/", {"email": email})
    code = json.loads(body)["debug_code"]
    _, body = call(conn, "POST", "/api/auth/verify-code/", {"email": email, "code": code})
    return json.loads(body)["token"]


def seed(port, token, records, size):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=300)
    payload = "c" * size
    batch = max(1, (4 * 1024 * 1024) // size)
    for start in range(0, records, batch):
        rows = [{"id": "r%06d" % i, "kind": "note", "parent_id": None, "ciphertext": payload, "nonce": "n",
                 "revision": "r", "updated_at": "2026-01-01T00:00:00.000Z", "deleted": False}
                for i in range(start, min(records, start + batch))]
        status, body = call(conn, "POST", "/api/sync/", {"records": rows}, token)
        if status != 200:
            sys.exit("seeding failed: %d %s" % (status, body[:200]))


def full_pull(conn, token):
    cursor = None
    while True:
        status, body = call(conn, "GET", "/api/sync/" + ("?since=" + cursor if cursor else ""), token=token)
        if status != 200:
            raise RuntimeError("pull answered %d" % status)
        # Only the tail matters here; parsing megabytes in Python would hold the interpreter lock.
        tail = body[-200:].decode()
        cursor = re.search(r'"cursor":"(\d+)"', tail).group(1)
        more = re.search(r'"has_more":(true|false)', tail)
        if not more or more.group(1) == "false":
            return


def time_me(port, token, calls, pause):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    times = []
    for _ in range(calls):
        start = time.perf_counter()
        status, _ = call(conn, "GET", "/api/auth/me/", token=token)
        times.append((time.perf_counter() - start) * 1000)
        if status != 200:
            sys.exit("/me answered %d" % status)
        time.sleep(pause)
    return times


def describe(name, times):
    times = sorted(times)
    p99 = times[min(len(times) - 1, int(len(times) * 0.99))]
    print("  %-28s median %7.2f ms   p99 %7.2f ms   max %7.2f ms"
          % (name, statistics.median(times), p99, times[-1]))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--server", default=os.path.join(here, "..", "build", "server", "wendrix-server"))
    parser.add_argument("--records", type=int, default=12000)
    parser.add_argument("--record-kib", type=int, default=8)
    parser.add_argument("--pullers", type=int, default=2)
    parser.add_argument("--calls", type=int, default=200)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as workdir:
        proc, port = start_server(args.server, workdir)
        try:
            big = sign_in(port, "big@example.com")
            other = sign_in(port, "other@example.com")
            seed(port, big, args.records, args.record_kib * 1024)
            print("server %s\naccount of %d records x %d KiB (%.0f MiB of ciphertext)"
                  % (os.path.abspath(args.server), args.records, args.record_kib,
                     args.records * args.record_kib / 1024))
            print("GET /api/auth/me/ of another account, %d calls:" % args.calls)
            describe("alone", time_me(port, other, args.calls, 0.005))

            stop = threading.Event()
            pulls = [0]

            def puller():
                conn = http.client.HTTPConnection("127.0.0.1", port, timeout=300)
                while not stop.is_set():
                    full_pull(conn, big)
                    pulls[0] += 1

            threads = [threading.Thread(target=puller) for _ in range(args.pullers)]
            for t in threads:
                t.start()
            time.sleep(0.5)
            started = time.monotonic()
            during = time_me(port, other, args.calls, 0.02)
            elapsed = time.monotonic() - started
            stop.set()
            for t in threads:
                t.join()
            describe("during %d full pulls" % args.pullers, during)
            print("  (%d full pulls of the big account done in %.1f s around them)" % (pulls[0], elapsed))
        finally:
            proc.terminate()
            proc.wait(timeout=20)


if __name__ == "__main__":
    main()
