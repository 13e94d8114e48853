#!/usr/bin/env bash
# Builds the sanitizer build and runs every test, then checks formatting.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset debug >/dev/null
cmake --build --preset debug
ctest --preset debug -j2
bash tools/format.sh --check
