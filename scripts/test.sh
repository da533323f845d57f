#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
ctest --test-dir build --output-on-failure -j2
# The web UI: exact dependencies from the committed lock file, type check and build, unit tests.
(cd ui && npm ci --no-audit --no-fund --loglevel=error && npm run build --silent && npm test --silent)
# Browser end-to-end tests: Debian's Chromium against the real `wendrix serve`.
bash e2e/run.sh
