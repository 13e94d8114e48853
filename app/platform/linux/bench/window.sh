#!/usr/bin/env bash
# Builds the release app and its desktop module, then reports the window's
# start times and memory (medians of 5) under Xvfb and a private D-Bus session.
set -euo pipefail
root=$(cd "$(dirname "$0")/../../../.." && pwd)
# Measured on the node the app ships.
export PATH="$root/runtime/node_modules/.bin:$PATH"
cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release --target Merbit merbit_desktop sqlite_addon merbit-key bare_web_view >/dev/null
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
bin=$root/build/release/app/entry/Merbit
bash packaging/assemble.sh "$bin" "$scratch/Merbit.app" >/dev/null
bash packaging/desktop/add-desktop.sh "$bin" "$scratch/Merbit.app/Contents" "$scratch/Merbit.app"
export MERBIT_APP_FOLDER=$scratch/Merbit.app MERBIT_BIN=$bin MERBIT_ROOT=$root \
  BARE_WEB_VIEW=$root/build/release/app/platform/linux/bare_web_view
bash app/platform/linux/tests/with_display.sh node app/platform/linux/bench/window.mjs
