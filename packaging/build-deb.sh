#!/usr/bin/env bash
# Builds the Debian package from the release build and leaves it as
# build/merbit_<version>_amd64.deb: `sudo apt install ./build/merbit_<version>_amd64.deb`.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release --target Merbit merbit_desktop sqlite_addon merbit-key
out=build/release/packaging/deb
# CPack keeps a staged copy of the whole package beside it; neither outlives the run.
rm -rf "$out"
trap 'rm -rf "$out"' EXIT
(cd build/release && cpack --config CPackConfig.cmake)
debs=("$out"/merbit_*_amd64.deb)
[[ -f ${debs[0]} ]] || { echo "build-deb: CPack made no package in $out" >&2; exit 1; }
bash packaging/deb/installed-size.sh "${debs[0]}"
mv -f "${debs[0]}" build/
echo "built build/$(basename "${debs[0]}")"
