#!/usr/bin/env bash
# Makes a throw-away CA and a server certificate for 127.0.0.1/localhost in the given folder:
# ca/ca.crt (the folder to trust), server.crt and server.key (for the discovery server).
set -euo pipefail
dir=${1:?usage: make-demo-certs.sh FOLDER}
mkdir -p "$dir/ca"
cd "$dir"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=kvr demo CA" \
  -keyout ca.key -out ca/ca.crt >/dev/null 2>&1
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" \
  -keyout server.key -out server.csr >/dev/null 2>&1
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n' > server.ext
openssl x509 -req -in server.csr -CA ca/ca.crt -CAkey ca.key -CAcreateserial -days 2 \
  -extfile server.ext -out server.crt >/dev/null 2>&1
rm -f server.csr server.ext ca.key ca/ca.srl ca.srl
