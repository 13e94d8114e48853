#!/usr/bin/env bash
# Makes a Debian debug package of the one CPack writes beside the package
# (<name>-dbgsym_<version>_<arch>.ddeb). CPack 3.25 lists the debug files in
# its md5sums under its own staging paths, where dpkg --verify and lintian
# find nothing, leaves them with the run bit of the binaries they came from,
# gives the package no documentation and marks it as Ubuntu's .ddeb kind.
# Debian's debug packages have plain file modes, md5sums by path in the
# package, usr/share/doc/<name>-dbgsym as a link to the documentation of the
# package they depend on at exactly its version (its copyright and changelog
# are theirs), name that package's source, and are plain .deb files.
# Usage: fix-dbgsym.sh <CPack's .ddeb> <debug package .deb to write>
set -euo pipefail
usage="usage: fix-dbgsym.sh <CPack's .ddeb> <debug package .deb to write>"
in=$(realpath "${1:?$usage}")
out=${2:?$usage}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/tree
dpkg-deb -R "$in" "$tree"
control=$tree/DEBIAN/control
package=$(sed -n 's/^Package: //p' "$control")
main=${package%-dbgsym}
version=$(sed -n 's/^Version: //p' "$control")
[[ $package == *-dbgsym && $(sed -n 's/^Depends: //p' "$control") == "$main (= $version)" ]] || {
  echo "fix-dbgsym: $in is no debug package depending on exactly $main $version" >&2
  exit 1
}
find "$tree/usr/lib/debug" -type f -exec chmod 644 {} +
mkdir -p "$tree/usr/share/doc"
ln -s "$main" "$tree/usr/share/doc/$package"
(cd "$tree" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z | xargs -0 md5sum) \
  >"$tree/DEBIAN/md5sums"
# Built from the same source as the package, which lets lintian see that the
# documentation link stays within it.
sed -i -e '/^Package-Type:/d' -e "s/^Package: .*/&\nSource: $main/" "$control"
dpkg-deb --root-owner-group -Zxz -b "$tree" "$out" >/dev/null
bash "$(dirname "${BASH_SOURCE[0]}")/installed-size.sh" "$out" >/dev/null
