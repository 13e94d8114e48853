#!/usr/bin/env bash
# Long events and stalled 8 MB answers through the relay (see hostile.mjs), against the local
# MCP test server and the private keyring of testing/with-keyring.sh.
#
#   key-helper/bench/hostile.sh [build folder, default build/release] [json|events]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# Measured on the node the app ships.
export PATH="$root/runtime/node_modules/.bin:$PATH"
build=$(cd "${1:-$root/build/release}" && pwd)
tool=$build/key-helper/merbit-key
[[ -x $tool ]] || {
  echo "build first: cmake --preset release && cmake --build --preset release --target merbit-key" >&2
  exit 1
}
exec "$root/testing/with-keyring.sh" node "$root/key-helper/bench/hostile.mjs" "$tool" ${2:+"$2"}
