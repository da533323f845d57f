#!/usr/bin/env bash
# Builds the benchmarks and the workspace seed tool, which the default build
# leaves out, then runs the store and sync benchmarks (extra arguments go to
# both, e.g. --benchmark_filter=Reload). The browser and desktop benchmarks
# (node e2e/bench/*.mjs) use the seed tool built here.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
cmake --build build --target wendrix_store_bench wendrix_sync_bench wendrix_seed_workspace
build/bench/wendrix_store_bench "$@"
build/bench/wendrix_sync_bench "$@"
