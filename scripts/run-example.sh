#!/usr/bin/env bash
# Builds everything and runs the example host.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
build/examples/kvr_schema_info
