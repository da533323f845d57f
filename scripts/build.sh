#!/usr/bin/env bash
# Configures and builds everything C++ into build/ (Release flags with debug info).
set -euo pipefail
cd "$(dirname "$0")/.."
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S . -B build -G Ninja -DWENDRIX_WERROR="$werror" >/dev/null
cmake --build build
