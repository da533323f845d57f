#!/usr/bin/env bash
# Installs what is missing, builds, and shows the workspace of the default data directory.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh >/dev/null
bash scripts/build.sh >/dev/null
exec build/native/wendrix state "$@"
