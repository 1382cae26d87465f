#!/usr/bin/env bash
# Runs the local S3 server (s3rver, installed in tests/s3 by `npm ci`) with
# the given arguments: `make run` and the tests start it through here.
# s3rver encrypts its listing continuation tokens with DES, which the OpenSSL 3
# of Debian 12's Node offers only through its legacy provider; without it every
# listing past 1,000 keys answers HTTP 500 (ERR_OSSL_EVP_UNSUPPORTED). The
# provider is enabled for this one process only.
set -euo pipefail
bin="$(cd "$(dirname "$0")" && pwd)/node_modules/s3rver/bin/s3rver.js"
if [ ! -f "$bin" ]; then
  echo "s3rver is not installed (run npm ci in tests/s3)" >&2
  exit 127
fi
exec node --openssl-legacy-provider "$bin" "$@"
