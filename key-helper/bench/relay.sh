#!/usr/bin/env bash
# Relay throughput and memory against the local MCP test server, beside a plain libcurl client
# doing the same requests: once with the server answering at once, once with every answer
# delayed by 2 ms as a distant server's would be; then a 100 MB event stream through the relay.
#
#   key-helper/bench/relay.sh [build folder, default build/release] [requests, default 10000]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# Measured on the node the app ships.
export PATH="$root/runtime/node_modules/.bin:$PATH"
build=$(cd "${1:-$root/build/release}" && pwd)
count=${2:-10000}
tool=$build/key-helper/merbit-key
bench=$build/key-helper/bench/merbit_key_relay_bench
[[ -x $tool && -x $bench ]] || {
  echo "build first: cmake --preset release && cmake --build --preset release" >&2
  exit 1
}

if [[ ${MERBIT_BENCH_INSIDE:-} != 1 ]]; then
  MERBIT_BENCH_INSIDE=1 exec "$root/testing/with-keyring.sh" "$0" "$build" "$count"
fi

servers=()
scratch=$(mktemp -d)
trap 'kill "${servers[@]}" 2>/dev/null; rm -rf "$scratch"' EXIT

# Starts a test server (in this shell, so the trap can stop it) and stores a web connector
# for it under the account name; the address is left in $url.
serve() {
  local account=$1 latency=$2 port_file=$scratch/$1
  node "$root/testing/mcp-test-server.mjs" --latency-ms "$latency" >"$port_file" 2>/dev/null &
  servers+=($!)
  for _ in $(seq 100); do grep -q listening "$port_file" && break; sleep 0.05; done
  url=http://127.0.0.1:$(awk '/listening/{print $2}' "$port_file")/mcp
  printf '{"v":1,"kind":"http","key":"bench-key","url":"%s","header":"Authorization","scheme":"bearer"}' \
    "$url" | "$tool" store --service app.merbit.connector.test-bench --account "$account" >/dev/null
}

serve bench-now 0
now=$url
serve bench-later 2
later=$url

"$bench" direct "$now" 1000 1 >/dev/null  # warm-up
echo "server answering at once:"
"$bench" direct "$now" "$count" 1
"$bench" relay "$tool" bench-now "$count" 1
"$bench" direct "$now" "$count" 100
"$bench" relay "$tool" bench-now "$count" 100
echo "server answering after 2 ms:"
"$bench" direct "$later" "$((count / 4))" 1
"$bench" relay "$tool" bench-later "$((count / 4))" 1
"$bench" direct "$later" "$count" 100
"$bench" relay "$tool" bench-later "$count" 100
echo "100 MB event stream:"
"$bench" stream "$tool" bench-now 100
