#!/usr/bin/env bash
# Times two command-line modes of the release build against a trivial C++
# program, with hyperfine (medians over many runs).
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
# Measured on the node the app ships.
export PATH="$root/runtime/node_modules/.bin:$PATH"
cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release --target Merbit >/dev/null
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
g++ -O2 -o "$scratch/trivial" app/entry/bench/trivial.cpp
bin=build/release/app/entry/Merbit
export MERBIT_HOME="$scratch/home"
hyperfine --shell=none --warmup 20 --runs 200 --export-json "$scratch/result.json" \
  -n trivial "$scratch/trivial" \
  -n restart-rule "$bin --restart-rule 0 1 2 3 4" \
  -n note-page "$bin --note-page stopped"
node -e '
  const r = require(process.argv[1]).results;
  for (const x of r) console.log(`${x.command.padEnd(14)} median ${(x.median * 1000).toFixed(2)} ms`);
' "$scratch/result.json"
