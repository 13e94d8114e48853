#!/usr/bin/env bash
# Builds the release preset and runs the sqlite-addon benchmark in one go:
# the module and node:sqlite in one node process, and plain C++ on the
# module's SQLite build. Extra arguments: [rows] [rounds] [repeats] [memoryRows].
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# Measured on the node the app ships.
export PATH="$root/runtime/node_modules/.bin:$PATH"
cd "$root"
cmake --preset release >/dev/null
cmake --build build/release -j2 --target sqlite_addon sqlite_bench_native
export MERBIT_SQLITE_ADDON=$root/build/release/sqlite-addon/sqlite_addon.node
exec node --expose-gc sqlite-addon/bench/bench.js build/release/sqlite-addon/sqlite_bench_native "$@"
