#!/usr/bin/env bash
# Installs the dependencies, then configures and builds everything into ./build, or into the
# folder given first, with the CMake options that follow it.
#   build.sh [BUILD_DIR [CMAKE_OPTION...]]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
dir=${1:-build}
if [ $# -gt 0 ]; then shift; fi
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$dir" -j "$jobs"
