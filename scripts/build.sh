#!/usr/bin/env bash
# Configures and builds everything C++ into build/ (Release flags with debug info).
set -euo pipefail
cd "$(dirname "$0")/.."
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
# ccache reuses objects across builds and work trees of this machine; paths are
# made relative to the checkout so two checkouts share one cache.
launcher=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build -G Ninja -DWENDRIX_WERROR="$werror" "${launcher[@]}" >/dev/null
cmake --build build
