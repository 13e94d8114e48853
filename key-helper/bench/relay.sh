#!/usr/bin/env bash
# Relay throughput and memory against the local MCP test server, beside a plain libcurl
# client doing the same requests.
#
#   key-helper/bench/relay.sh [build folder, default build/release] [requests, default 10000]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
count=${2:-10000}
tool=$build/key-helper/merbit-key
bench=$build/key-helper/bench/merbit_key_relay_bench
[[ -x $tool && -x $bench ]] || { echo "build first: cmake --preset release && cmake --build --preset release" >&2; exit 1; }

if [[ ${MERBIT_BENCH_INSIDE:-} != 1 ]]; then
  MERBIT_BENCH_INSIDE=1 exec "$root/testing/with-keyring.sh" "$0" "$build" "$count"
fi

port_file=$(mktemp)
node "$root/testing/mcp-test-server.mjs" >"$port_file" &
server=$!
trap 'kill $server 2>/dev/null; rm -f "$port_file"' EXIT
for _ in $(seq 100); do grep -q listening "$port_file" && break; sleep 0.05; done
port=$(awk '/listening/{print $2}' "$port_file")
url=http://127.0.0.1:$port/mcp

printf '{"v":1,"kind":"http","key":"bench-key","url":"%s","header":"Authorization","scheme":"bearer"}' "$url" |
  "$tool" store --service app.merbit.connector.test-bench --account bench >/dev/null

"$bench" direct "$url" 1000 1 >/dev/null  # warm-up
"$bench" direct "$url" "$count" 1
"$bench" relay "$tool" bench "$count" 1
"$bench" direct "$url" "$count" 100
"$bench" relay "$tool" bench "$count" 100
"$bench" stream "$tool" bench 100
