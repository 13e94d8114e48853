#!/usr/bin/env bash
# Configures and builds the clang tree of the app's fuzz targets (build/fuzz),
# only the targets the fuzz tests run.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j2
