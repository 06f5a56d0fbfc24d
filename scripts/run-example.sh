#!/usr/bin/env bash
# Builds the library, the test gateway and the example host alone (no tests, benchmarks or
# Python module) into ./build-example, starts the test gateway (a discovery server over TLS and
# a data server pushing stock snapshots) on 127.0.0.1, and runs the example host against it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=build-example
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKVR_BUILD_TESTS=OFF \
  -DKVR_BUILD_BENCHMARKS=OFF
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target kvr_example_host kvr_test_gateway

source scripts/demo-gateway.sh "$build/test_gateway/kvr_test_gateway"

ZARQ_VANTREL_ENCODE_KEY=$key KVR_EXAMPLE_PASSWORD=$password \
  "$build/examples/kvr_example_host" --discovery "127.0.0.1:$port" --ca-folder "$work/ca" \
  --seconds "${KVR_EXAMPLE_SECONDS:-5}"
