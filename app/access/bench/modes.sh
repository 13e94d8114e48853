#!/usr/bin/env bash
# Times the quick access modes of the release build with hyperfine (medians
# over many runs): the two batteries, the row list (reads the mount table
# and sysfs) and one row check (opens a folder, appends to the office log).
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
# Measured on the node the app ships.
export PATH="$root/runtime/node_modules/.bin:$PATH"
cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release --target Merbit >/dev/null
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/user/Desktop"
bin=build/release/app/entry/Merbit
export MERBIT_HOME="$scratch/home"
hyperfine --shell=none --warmup 20 --runs 200 --export-json "$scratch/result.json" \
  -n access-words "$bin --access-words" \
  -n pick-rules "$bin --pick-rules" \
  -n mac-access-rows "$bin --mac-access-rows" \
  -n mac-access "$bin --mac-access desktop --home $scratch/user" \
  -n child-read "$bin --child-read $scratch/user folder"
node -e '
  const r = require(process.argv[1]).results;
  for (const x of r) console.log(`${x.command.padEnd(16)} median ${(x.median * 1000).toFixed(2)} ms`);
' "$scratch/result.json"
