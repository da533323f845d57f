#!/usr/bin/env bash
# Browser end-to-end tests: Debian's Chromium against the real `wendrix serve` and
# `wendrix-server` of the build tree (WENDRIX_BINARY and WENDRIX_SERVER_BINARY name
# others). With arguments, runs only those test files (paths inside e2e/).
# Exits non-zero when a test fails.
set -euo pipefail
cd "$(dirname "$0")"
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
npm ci --no-audit --no-fund --loglevel=error
rm -rf artifacts
if [ $# -eq 0 ]; then set -- tests/*.test.mjs; fi
# Two files at a time, each in a process of its own: every file starts its own
# servers on port 0 in temporary directories, its own Chromium and (the desktop
# test) its own X display, so no two files share state. Most of a file's time is
# spent waiting on its processes, which is what the second slot fills.
# A hung browser or server must not hold the whole test command. Node 20 applies
# --test-timeout to each test and to each file as a whole: a file gets 10 minutes,
# the run 20.
exec timeout --kill-after=15s 20m node --test --test-concurrency=2 --test-timeout=600000 "$@"
