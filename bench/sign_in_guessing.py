#!/usr/bin/env python3
"""Guessing sign-in codes against a real wendrix-server on loopback, as an attacker would.

Starts the server (production mode: no development codes) on a temporary database, asks a
code for each of --addresses addresses, then sends wrong-or-right guesses at --rate requests
per second for --seconds seconds, round-robin over the addresses, from one client address
and then from --clients client addresses (127.0.0.x: the whole 127/8 block is loopback).

Prints, per scenario, how many guesses the server evaluated (compared with a code) and how
many it refused unseen (429 from a spent budget), the share evaluated, and the expected
accounts taken per day at --rate: evaluated guesses per day times 1/1 000 000 (each
evaluated guess of a uniformly random 6-digit code is right with that chance). The day is
projected from what the run measured (the first budget and its lock-out) with the server's
doubling lock-outs and its server-wide budget per hour.

Bounded: at most --rate x --seconds guesses per scenario, loopback only.
  python3 bench/sign_in_guessing.py [--server build/server/wendrix-server]
"""
import argparse
import http.client
import json
import os
import random
import re
import subprocess
import sys
import tempfile
import time

CODE_SPACE = 1_000_000


def start_server(binary, workdir, extra):
    proc = subprocess.Popen(
        [binary, "--listen", "127.0.0.1:0", "--db", os.path.join(workdir, "server.db")] + extra,
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    match = re.search(r":(\d+)$", line.strip())
    if not match:
        proc.kill()
        sys.exit("server did not start: " + line + proc.stderr.read())
    return proc, int(match.group(1))


class Client:
    """Requests from one loopback source address, a connection each (the server's HTTP layer
    gives a kept-alive connection a worker of its own; many idle ones would measure that)."""

    def __init__(self, port, source):
        self.port, self.source = port, source

    def post(self, path, body):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30, source_address=(self.source, 0))
        try:
            conn.request("POST", path, json.dumps(body), {"Content-Type": "application/json", "Connection": "close"})
            answer = conn.getresponse()
            return answer.status, json.loads(answer.read() or b"{}")
        finally:
            conn.close()


def minutes_in(detail):
    match = re.search(r"try again in (\d+) minute", detail)
    return int(match.group(1)) if match else None


def run_scenario(port, addresses, sources, rate, seconds):
    clients = [Client(port, s) for s in sources]
    counts = {"evaluated": 0, "refused": 0, "taken": 0}
    first_lockout_min = None
    budget_before_lockout = None
    interval = 1.0 / rate
    total = int(rate * seconds)
    start = time.monotonic()
    for i in range(total):
        delay = start + i * interval - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        client = clients[i % len(clients)]
        email = addresses[i % len(addresses)]
        status, body = client.post("/api/auth/verify-code/",
                                   {"email": email, "code": "%06d" % random.randrange(CODE_SPACE)})
        detail = body.get("detail", "")
        if status == 200:
            counts["taken"] += 1
            counts["evaluated"] += 1
        elif status == 400 or detail == "Too many wrong codes, request a new one":
            counts["evaluated"] += 1  # compared with the code (or with a code it locked)
        elif status == 429:
            counts["refused"] += 1
            if first_lockout_min is None:
                first_lockout_min = minutes_in(detail)
                budget_before_lockout = counts["evaluated"]
        else:
            sys.exit("unexpected answer %d %s" % (status, body))
    counts["sent"] = total
    counts["first_lockout_min"] = first_lockout_min
    counts["budget"] = budget_before_lockout
    return counts


def evaluated_per_day(budget, first_lockout_min, clients, server_per_hour, day_min=24 * 60,
                      max_lockout_min=24 * 60):
    """Guesses a steady attacker gets evaluated in a day: each client spends its budget, waits
    its lock-out (doubling, capped), spends it again; the server-wide budget caps the sum."""
    if budget is None:
        return None
    per_client, t, lockout = 0, 0, first_lockout_min or max_lockout_min
    while t < day_min:
        per_client += budget
        t += lockout
        lockout = min(2 * lockout, max_lockout_min)
    return min(per_client * clients, server_per_hour * 24)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--server", default=os.path.join(here, "..", "build", "server", "wendrix-server"))
    parser.add_argument("--addresses", type=int, default=100)
    parser.add_argument("--rate", type=float, default=50.0, help="guesses per second")
    parser.add_argument("--seconds", type=float, default=20.0, help="per scenario")
    parser.add_argument("--clients", type=int, default=20, help="client addresses of the second scenario")
    parser.add_argument("--server-tries-per-hour", type=int, default=50, help="as the server is started with")
    args = parser.parse_args()

    addresses = ["victim%03d@example.com" % i for i in range(args.addresses)]
    per_day_sent = args.rate * 86400
    print("sign-in guessing against %d addresses at %.0f guesses/s, %.0f s per scenario, a fresh server each"
          % (len(addresses), args.rate, args.seconds))
    scenarios = [("one client address", ["127.0.0.2"]),
                 ("%d client addresses" % args.clients, ["127.0.2.%d" % (i + 1) for i in range(args.clients)])]
    client_budget = None
    for name, sources in scenarios:
        with tempfile.TemporaryDirectory() as workdir:
            proc, port = start_server(args.server, workdir,
                                      ["--sign-in-tries-per-hour", str(args.server_tries_per_hour)])
            try:
                # A live code for every address, asked from enough client addresses that no
                # request budget refuses them.
                askers = {}
                for i, email in enumerate(addresses):
                    source = "127.0.1.%d" % (1 + i // 10)
                    asker = askers.setdefault(source, Client(port, source))
                    status, body = asker.post("/api/auth/request-code/", {"email": email})
                    if status != 200:
                        sys.exit("code request refused: %s" % body)
                c = run_scenario(port, addresses, sources, args.rate, args.seconds)
            finally:
                proc.terminate()
                proc.wait(timeout=20)
        if client_budget is None:
            client_budget = (c["budget"], c["first_lockout_min"])  # one client: its own budget
        day = evaluated_per_day(client_budget[0], client_budget[1], len(sources), args.server_tries_per_hour)
        print("\n%s:" % name)
        print("  sent %d, evaluated %d, refused unseen %d, accounts taken %d"
              % (c["sent"], c["evaluated"], c["refused"], c["taken"]))
        print("  share of guesses evaluated: %.4f%%" % (100.0 * c["evaluated"] / c["sent"]))
        if c["budget"] is not None:
            print("  first refusal after %d evaluated guesses: try again in %s minutes"
                  % (c["budget"], c["first_lockout_min"]))
        if day is not None:
            accounts = day / CODE_SPACE
            print("  projected day at %.0f/s: %d of %d guesses evaluated (%.5f%%)"
                  % (args.rate, day, per_day_sent, 100.0 * day / per_day_sent))
            print("  expected accounts taken: %.6f per day, %.3f per year" % (accounts, accounts * 365))


if __name__ == "__main__":
    main()
