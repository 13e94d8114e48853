#!/usr/bin/env bash
# Builds Merbit, assembles build/Merbit.app with the demo office, shows the
# self-check (`Merbit --check`) against the demo office in a scratch office
# home, then opens the window on the demo office.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release --target Merbit merbit_desktop sqlite_addon merbit-key
bash packaging/assemble.sh build/release/app/entry/Merbit build/Merbit.app
app=build/Merbit.app/Contents/MacOS/Merbit
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
echo "\$ MERBIT_HOME=<scratch> $app --check"
status=0
MERBIT_HOME="$scratch/home" "$app" --check </dev/null || status=$?
((status == 0)) || exit "$status"
"$app"
