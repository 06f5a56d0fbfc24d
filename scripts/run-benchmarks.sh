#!/usr/bin/env bash
# Builds everything, runs every benchmark program with JSON output into OUT_DIR (default
# build/bench-results), prints one summary table and plots the end-to-end latency percentiles
# against the push rate into OUT_DIR/latency.png. Options after OUT_DIR go to every program,
# e.g. --benchmark_filter=EndToEnd.
#   run-benchmarks.sh [OUT_DIR [BENCHMARK_OPTION...]]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
out=${1:-build/bench-results}
if [ $# -gt 0 ]; then shift; fi
mkdir -p "$out"
rm -f "$out"/*.json
for program in build/bench/*_bench; do
  name=$(basename "$program")
  echo "running $name (console output in $out/$name.txt)"
  "$program" --benchmark_out="$out/$name.json" --benchmark_out_format=json "$@" \
    > "$out/$name.txt" 2>&1
done
/usr/bin/python3 scripts/bench_summary.py "$out"
