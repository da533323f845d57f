#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
ctest --test-dir build --output-on-failure -j2
# The Debian packages from the same build tree: lintian, then the installed layout run from a scratch root.
bash scripts/test-package.sh
# The web UI's unit tests (the build above installed its packages with npm ci and type-checked it).
(cd ui && npm test --silent)
# Browser end-to-end tests: Debian's Chromium against the real `wendrix serve`.
bash e2e/run.sh
