#!/usr/bin/env bash
# Builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
jobs=$(nproc 2>/dev/null || echo 2)
# Most tests wait on sockets and timers rather than compute (on two processors the suite keeps
# them about a quarter busy): a small machine runs at least four at once.
test_jobs=$((jobs < 4 ? 4 : jobs))
ctest --test-dir build --output-on-failure -j "$test_jobs"
