# Sourced by the example scripts: starts the test gateway at $1 (a discovery server over TLS and
# a data server that answers subscriptions and pushes stock snapshots) on 127.0.0.1 in a
# temporary folder, and sets $work (the folder, with the CA in $work/ca), $port (the discovery
# server's port), $key and $password. The gateway ends, and the folder goes, when the script
# that sourced this exits.
work=$(mktemp -d)
gateway_pid=
cleanup() {
  exec 3>&- 2>/dev/null || true  # closing the gateway's input ends it
  if [ -n "$gateway_pid" ]; then wait "$gateway_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The demo's own key and password, made for this run unless given: the gateway's discovery
# server decrypts the password with the key and refuses a wrong one. A real host sets its key
# through set_encode_key or ZARQ_VANTREL_ENCODE_KEY.
key=${ZARQ_VANTREL_ENCODE_KEY:-$(openssl rand -hex 8)}
password=${KVR_EXAMPLE_PASSWORD:-$(openssl rand -hex 12)}

bash scripts/make-demo-certs.sh "$work"
mkfifo "$work/gateway.in"
KVR_TEST_GATEWAY_ENCODE_KEY=$key KVR_TEST_GATEWAY_PASSWORD=$password \
  "$1" --cert "$work/server.crt" --key "$work/server.key" \
  --server "disc:tls:discovery-login=d1/demo-token" \
  --server "d1:plain:data-login=demo-token,market=push:1000000/rate:2000/size:350/ids:600000.SH+000001.SZ+600519.SH/beat:1000" \
  < "$work/gateway.in" > "$work/gateway.events" 2> "$work/gateway.log" &
gateway_pid=$!
exec 3> "$work/gateway.in"

for _ in $(seq 100); do
  grep -q '^ready' "$work/gateway.events" 2>/dev/null && break
  sleep 0.1
done
port=$(awk '$1 == "port" && $2 == "disc" { print $3 }' "$work/gateway.events")
if [ -z "$port" ]; then
  echo "the test gateway did not start:" >&2
  cat "$work/gateway.log" >&2
  exit 1
fi
