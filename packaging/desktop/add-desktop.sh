#!/usr/bin/env bash
# Adds the desktop pieces to an app folder being assembled: the desktop
# module beside the executable, the status item glyphs (a symbolic SVG in an
# icon folder of its own, and the template PNGs), the app icon (SVG for
# the launcher, PNG for the window) and a .desktop file that starts this app
# folder.
# Usage: add-desktop.sh <built Merbit> <Contents folder> <final Merbit.app path>
set -euo pipefail
usage="usage: add-desktop.sh <built Merbit> <Contents folder> <final Merbit.app path>"
merbit=${1:?$usage}
contents=${2:?$usage}
app=${3:?$usage}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

module=$(dirname "$merbit")/merbit-desktop.so
[[ -f $module ]] || { echo "add-desktop: no desktop module at $module (build merbit_desktop)" >&2; exit 1; }
mkdir -p "$contents/MacOS" "$contents/Resources"
cp "$module" "$contents/MacOS/merbit-desktop.so"
cp "$here/MerbitMenuTemplate.png" "$here/MerbitMenuTemplate@2x.png" "$here/merbit.svg" \
  "$here/merbit-128.png" "$contents/Resources/"
# The status item names its icon and passes this folder: panels look the name
# up in the folder itself or in a theme layout under it.
mkdir -p "$contents/Resources/icons/hicolor/scalable/status"
cp "$here/merbit-status-symbolic.svg" "$contents/Resources/icons/"
cp "$here/merbit-status-symbolic.svg" "$contents/Resources/icons/hicolor/scalable/status/"

# Exec quoting of desktop entries: ", `, $ and \ escaped inside double quotes,
# then every backslash doubled by the value's own escaping.
# The final place may not exist yet (a package being staged): absolute paths
# are taken as they are.
if [[ $app == /* ]]; then
  absolute=$app
else
  absolute=$(cd "$(dirname "$app")" && pwd)/$(basename "$app")
fi
exec_path=$(printf '%s' "$absolute/Contents/MacOS/Merbit" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g' -e 's/%/%%/g')
sed -e "s|^Exec=.*|Exec=\"${exec_path//|/\\|}\"|" \
    -e "s|^Icon=.*|Icon=${absolute//|/\\|}/Contents/Resources/merbit.svg|" \
    "$here/merbit.desktop" >"$contents/Resources/merbit.desktop"
