#!/usr/bin/env bash
# Builds everything, starts the test gateway (a discovery server over TLS and a data server
# that answers subscriptions and then pushes stock snapshots) on 127.0.0.1, and runs the Python
# example host (examples/python_host.py) against it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh

source scripts/demo-gateway.sh build/test_gateway/kvr_test_gateway

# Debian's interpreter, which the module is built for.
cd "$work"
ZARQ_VANTREL_ENCODE_KEY=$key KVR_EXAMPLE_PASSWORD=$password \
PYTHONPATH="$OLDPWD/build/python" \
  /usr/bin/python3 "$OLDPWD/examples/python_host.py" --discovery "127.0.0.1:$port" \
  --ca-folder "$work/ca" --seconds "${KVR_EXAMPLE_SECONDS:-5}"
