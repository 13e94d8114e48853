#!/usr/bin/env bash
# Builds Merbit and runs it. Until the window exists it shows what the
# command-line modes answer for a scratch office home.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release
bin=build/release/app/entry/Merbit
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export MERBIT_HOME="$scratch/home"
for mode in "--server-port" "--restart-rule 0 1 2 3 4" "--after-exit 75 exit live" \
            "--app-lock" "--note-page starting"; do
  echo "\$ Merbit $mode"
  $bin $mode </dev/null || true
done
"$bin"
