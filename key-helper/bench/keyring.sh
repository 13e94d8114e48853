#!/usr/bin/env bash
# Median wall time of `merbit-key has` and `merbit-key store` against a private keyring.
#
#   key-helper/bench/keyring.sh [build folder, default build/release]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# Measured on the node the app ships.
export PATH="$root/runtime/node_modules/.bin:$PATH"
build=$(cd "${1:-$root/build/release}" && pwd)
tool=$build/key-helper/merbit-key
[[ -x $tool ]] || { echo "build $tool first (cmake --preset release && cmake --build --preset release)" >&2; exit 1; }

if [[ ${MERBIT_BENCH_INSIDE:-} != 1 ]]; then
  MERBIT_BENCH_INSIDE=1 exec "$root/testing/with-keyring.sh" "$0" "$build"
fi

spec=$(mktemp)
trap 'rm -f "$spec"' EXIT
printf '%s' '{"v":1,"kind":"stdio","key":"bench-key","command":"/usr/bin/env","keyEnv":"KEY"}' >"$spec"
ids=(--service app.merbit.connector.test-bench --account bench)
"$tool" store "${ids[@]}" <"$spec" >/dev/null

hyperfine --warmup 5 --runs 100 --export-json "$build/merbit-key-keyring-bench.json" \
  --command-name has "$tool has ${ids[*]}" \
  --command-name store "$tool store ${ids[*]} < $spec"
node -e '
const r = require(process.argv[1]).results;
for (const x of r) console.log(`${x.command}: median ${(x.median * 1000).toFixed(1)} ms`);
' "$build/merbit-key-keyring-bench.json"
