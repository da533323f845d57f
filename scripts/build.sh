#!/usr/bin/env bash
# Configures and builds into build/ (Release flags with debug info): everything, or
# only the targets named as arguments (with what they need), e.g. `wendrix wendrix-server`.
# When ccache is installed the build compiles through it (cmake/compiler_cache.cmake):
# objects are reused across builds and checkouts of this machine, and a machine
# without ccache, or with an empty cache, builds the same way, only slower.
set -euo pipefail
cd "$(dirname "$0")/.."
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S . -B build -G Ninja -DWENDRIX_WERROR="$werror" >/dev/null
cmake --build build ${1:+--target "$@"}
