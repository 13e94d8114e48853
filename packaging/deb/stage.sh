#!/usr/bin/env bash
# Lays out the files of the Debian package under a staging root: the app
# folder at /opt/merbit/Merbit.app, the `merbit` command on the PATH, and the
# desktop entry, icons and AppStream metainfo under the id net.merbit.app.
# CPack runs it (see package.cmake); nothing here touches a user's files.
# Usage: stage.sh <root> <built Merbit> <version> <built sqlite_addon.node> <built merbit-key>
set -euo pipefail
usage="usage: stage.sh <root> <built Merbit> <version> <sqlite_addon.node> <merbit-key>"
root=${1:?$usage}
merbit=${2:?$usage}
version=${3:?$usage}
addon=${4:?$usage}
key_tool=${5:?$usage}
mkdir -p "$root"
[[ $(cd "$root" && pwd -P) != / ]] ||
  { echo "stage: the root must be a staging folder, not / ($root)" >&2; exit 1; }
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
packaging=$(dirname "$here")
app=/opt/merbit/Merbit.app
id=net.merbit.app
# Every user of the machine runs what is installed.
umask 022

DESTDIR=$root bash "$packaging/assemble.sh" "$merbit" "$app" "$version" "$addon" "$key_tool"

share=$root/usr/share
mkdir -p "$root/usr/bin" "$share/applications" "$share/metainfo" \
  "$share/icons/hicolor/scalable/apps" "$share/icons/hicolor/128x128/apps"
# The app finds its folder from its own executable, so a link is the launcher.
ln -sfn "$app/Contents/MacOS/Merbit" "$root/usr/bin/merbit"
sed -e 's|^Exec=.*|Exec=merbit|' -e "s|^Icon=.*|Icon=$id|" \
  "$packaging/desktop/merbit.desktop" >"$share/applications/$id.desktop"
install -m 644 "$packaging/desktop/merbit.svg" "$share/icons/hicolor/scalable/apps/$id.svg"
install -m 644 "$packaging/desktop/merbit-128.png" "$share/icons/hicolor/128x128/apps/$id.png"
# The release is dated by the commit it is built from, so a rebuild says the same.
date=$(git -C "$packaging/.." log -1 --format=%cs 2>/dev/null || date -u +%F)
sed -e "s|@VERSION@|$version|" -e "s|@DATE@|$date|" \
  "$here/$id.metainfo.xml.in" >"$share/metainfo/$id.metainfo.xml"
