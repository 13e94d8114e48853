#!/usr/bin/env bash
# Builds the Debian package and leaves it as build/merbit_<version>_amd64.deb,
# with the debug symbols of its binaries beside it as
# build/merbit-dbgsym_<version>_amd64.deb:
#   sudo apt install ./build/merbit_<version>_amd64.deb
# The binaries come from a release build of their own (build/package, the
# release preset's settings) compiled with the flags Debian builds its
# packages with (dpkg-buildflags, every hardening feature on): debug
# information for the debug package, fortified functions, the stack
# protector, full RELRO and immediate binding. Its own tree, so that the
# release tree the benchmarks time keeps the project's flags.
set -euo pipefail
cd "$(dirname "$0")/.."
tree=build/package
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# The optimisation level stays the preset's.
export DEB_CFLAGS_MAINT_STRIP=-O2 DEB_CXXFLAGS_MAINT_STRIP=-O2
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cflags=$(dpkg-buildflags --get CFLAGS)
cxxflags=$(dpkg-buildflags --get CXXFLAGS)
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake --preset release -B "$tree" \
  -DCMAKE_C_FLAGS="$cppflags $cflags" -DCMAKE_CXX_FLAGS="$cppflags $cxxflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" \
  -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$tree" --target Merbit merbit_desktop sqlite_addon merbit-key
out=$tree/packaging/deb
# CPack keeps a staged copy of the whole package beside it; neither outlives the run.
rm -rf "$out"
trap 'rm -rf "$out"' EXIT
(cd "$tree" && cpack --config CPackConfig.cmake)
debs=("$out"/merbit_*_amd64.deb)
[[ -f ${debs[0]} ]] || { echo "build-deb: CPack made no package in $out" >&2; exit 1; }
deb=$(basename "${debs[0]}")
dbgsym=${deb/#merbit_/merbit-dbgsym_}
[[ -f $out/${dbgsym%.deb}.ddeb ]] || { echo "build-deb: CPack made no debug package in $out" >&2; exit 1; }
bash packaging/deb/installed-size.sh "${debs[0]}"
bash packaging/deb/fix-dbgsym.sh "$out/${dbgsym%.deb}.ddeb" "build/$dbgsym"
mv -f "${debs[0]}" "build/$deb"
echo "built build/$deb and build/$dbgsym"
