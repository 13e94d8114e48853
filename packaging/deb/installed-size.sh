#!/usr/bin/env bash
# Sets a package's Installed-Size to what its files take, counted as dpkg
# counts it (each file's size in KiB rounded up, 1 for every folder and
# link). CPack follows links when it sums the sizes, and the app's own git
# folder links every program of the system's git, which would make the
# package claim some 500 MB it never writes; dpkg-deb keeps the size the
# control file gives, which fix-dbgsym.sh changes.
# Usage: installed-size.sh <package.deb>
set -euo pipefail
deb=$(realpath "${1:?usage: installed-size.sh <package.deb>}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/data" "$work/control"
dpkg-deb -x "$deb" "$work/data"
kib=$(cd "$work/data" && find . -mindepth 1 -printf '%y %s\n' |
  awk '$1 == "f" { kib += int(($2 + 1023) / 1024); next } { kib += 1 } END { print kib + 0 }')
cd "$work"
member=$(ar t "$deb" | grep '^control\.tar')
# CPack compresses the control member with gzip, dpkg-deb with xz; it is
# written back as it came.
case $member in
  control.tar.gz) compress=(-z) ;;
  control.tar.xz) compress=(-J) ;;
  control.tar.zst) compress=(--zstd) ;;
  control.tar) compress=() ;;
  *) echo "installed-size: unknown control member $member in $deb" >&2; exit 1 ;;
esac
ar p "$deb" "$member" | tar -x "${compress[@]}" -f - -C control
sed -i "s/^Installed-Size: .*/Installed-Size: $kib/" control/control
tar -c "${compress[@]}" -f "$member" --owner=0 --group=0 --numeric-owner -C control .
# Replaced in place, so the members keep the order dpkg requires.
ar r "$deb" "$member"
echo "Installed-Size: $kib KiB"
