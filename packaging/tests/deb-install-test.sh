#!/usr/bin/env bash
# Installs the Debian package on this machine for real and takes it off again:
# builds it and its debug package, has lintian judge both (any tag the
# package's overrides do not name fails), installs a copy labelled as an older
# version, fills a scratch office home with it, installs the package and its
# debug package over it, checks what they installed (the desktop entry and
# metainfo validate, the manual names every mode, files every user can read,
# the runtime and its Node-API, stripped binaries whose debug files are found
# by build-id), runs the installed
# `merbit --check`, opens the installed app under Xvfb on the demo office
# until its page loads, and purges it. It shows that the office home and the
# user's files stay as they were through the upgrade and the purge, that the
# app wrote nothing into its own folder, and that no file of the package is
# left. The machine ends as it began, also when a step fails; a machine that
# already has a merbit package is refused, not touched.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
sudo_cmd=()
[[ $(id -u) == 0 ]] || sudo_cmd=(sudo)
apt_get=("${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -y -q -o Dpkg::Use-Pty=0)
app=/opt/merbit/Merbit.app

# Our packages that dpkg knows in any state but "not installed", on one line.
ours_on_machine() {
  local package status found=()
  for package in merbit merbit-dbgsym; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
    if [[ -n $status && $status != not-installed ]]; then found+=("$package"); fi
  done
  echo "${found[*]}"
}
present=$(ours_on_machine)
if [[ -n $present ]]; then
  echo "deb-install-test: $present is on this machine; remove it first (apt-get remove --purge $present), this test does not replace it" >&2
  exit 1
fi
if [[ -e /opt/merbit || -e /usr/bin/merbit ]]; then
  echo "deb-install-test: /opt/merbit or /usr/bin/merbit exists without the package; this test does not overwrite it" >&2
  exit 1
fi

installed_packages() { dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" { print $2 }' | sort; }
before=$(installed_packages)
scratch=$(mktemp -d)
chmod 755 "$scratch"
cleanup() {
  local code=$?
  trap - EXIT
  local present
  read -ra present <<<"$(ours_on_machine)"
  if ((${#present[@]})); then
    echo "deb-install-test: taking ${present[*]} off again" >&2
    "${apt_get[@]}" remove --purge "${present[@]}" >/dev/null || code=1
  fi
  # Whatever the install pulled in goes too.
  local pulled
  pulled=$(comm -13 <(printf '%s\n' "$before") <(installed_packages))
  if [[ -n $pulled ]]; then
    echo "deb-install-test: removing what the install pulled in: $pulled" >&2
    # shellcheck disable=SC2086
    "${apt_get[@]}" remove --purge $pulled >/dev/null || code=1
  fi
  rm -rf "$scratch"
  exit "$code"
}
trap cleanup EXIT

# The user's side: an office home, defaults and desktop folders, all scratch.
office=$scratch/office
user=$scratch/user
mkdir -p "$office" "$user/.config/merbit" "$user/.local/share"
printf '{"MerbitNotify": true}\n' >"$user/.config/merbit/net.merbit.app.json"
# Names, kinds, modes, sizes and contents of the user's side (the web
# engine's cache aside).
user_side() {
  (cd "$scratch" && find office user -path user/.cache -prune -o -printf '%p %y %m %s\n' | sort &&
    find office user -path user/.cache -prune -o -type f -print0 | sort -z | xargs -0 -r sha256sum) |
    sha256sum
}

# Each step says when it starts, in seconds since the test began.
step() { echo "== $1 (at ${SECONDS} s)"; }

step "the package and its debug package, from the package's release build"
bash "$root/packaging/build-deb.sh"
version=$(cat "$root/build/package/packaging/version")
commit=$(git -C "$root" rev-parse --short=12 HEAD 2>/dev/null || echo dev)
deb=$root/build/merbit_${version}_amd64.deb
dbgsym=$root/build/merbit-dbgsym_${version}_amd64.deb
ls -l "$deb" "$dbgsym"

step "lintian"
# Every tag lintian shows fails the test (errors, warnings, info, pedantic
# and experimental ones) unless the package's override file names it with
# its reason; an override that matches nothing is itself a tag
# (unused-override). Only classification tags (C:), which report facts and
# judge nothing, pass.
lintian --version
lintian --fail-on error,warning,info,pedantic,experimental --display-info --pedantic \
  --display-experimental --tag-display-limit 0 "$deb" "$dbgsym"
echo "lintian: no tag without an override"

step "an older version, and an office it ran"
dpkg-deb -R "$deb" "$scratch/older"
sed -i 's/^Version: .*/Version: 0.0.1~older/' "$scratch/older/DEBIAN/control"
dpkg-deb -Znone -b "$scratch/older" "$scratch/merbit_older.deb" >/dev/null
rm -rf "$scratch/older"
"${apt_get[@]}" install --no-install-recommends "$scratch/merbit_older.deb" >/dev/null
rm "$scratch/merbit_older.deb"
HOME=$user MERBIT_HOME=$office SHELL=/bin/sh merbit --check </dev/null >"$scratch/older.check" ||
  { cat "$scratch/older.check"; exit 1; }
grep -q '^ok: Merbit ' "$scratch/older.check"
kept=$(user_side)

step "the package, installed over it"
"${apt_get[@]}" install --no-install-recommends "$deb" "$dbgsym" >/dev/null
[[ $(dpkg-query -W -f='${Version}' merbit) == "$version" ]]
[[ $(dpkg-query -W -f='${Version}' merbit-dbgsym) == "$version" ]]
[[ $(user_side) == "$kept" ]] || { echo "the upgrade changed the office home or the user's files" >&2; exit 1; }
echo "the office home and the user's defaults are as the older version left them"

step "what it installed"
dpkg-query -W -f='Depends: ${Depends}\nRecommends: ${Recommends}\n' merbit
desktop-file-validate /usr/share/applications/net.merbit.app.desktop
appstreamcli validate --no-net /usr/share/metainfo/net.merbit.app.metainfo.xml
for icon in scalable/apps/net.merbit.app.svg 128x128/apps/net.merbit.app.png; do
  [[ -s /usr/share/icons/hicolor/$icon ]] || { echo "no icon $icon" >&2; exit 1; }
done
[[ $(readlink -f "$(command -v merbit)") == "$app/Contents/MacOS/Merbit" ]]
# The manual follows the program: each flag of the mode table is in it (as
# roff writes it, every "-" escaped).
manual=$(zcat /usr/share/man/man1/merbit.1.gz)
modes=$(grep -o 'Mode{"--[a-z-]*"' "$root/app/entry/mode_table.cpp" | sed 's/^Mode{"//; s/"$//')
[[ -n $modes ]] || { echo "no modes found in app/entry/mode_table.cpp" >&2; exit 1; }
for flag in $modes; do
  grep -qF -- "${flag//-/\\-}" <<<"$manual" || { echo "the manual page does not name $flag" >&2; exit 1; }
done
echo "the manual names all $(wc -w <<<"$modes") modes"
# Each binary ships stripped, and the debug package holds its symbols and
# debug information under its build-id, where gdb looks for them.
for binary in MacOS/Merbit MacOS/merbit-desktop.so MacOS/merbit-key MacOS/node \
  Resources/sqlite-addon/sqlite_addon.node; do
  file=$app/Contents/$binary
  # Whole outputs first: a grep -q that stops early would break readelf's pipe.
  sections=$(readelf -S -W "$file")
  ! grep -qE '\.(symtab|debug_info) ' <<<"$sections" || { echo "$binary is not stripped" >&2; exit 1; }
  notes=$(readelf -n "$file" 2>/dev/null)
  id=$(sed -n 's/^ *Build ID: *//p' <<<"$notes")
  [[ $id =~ ^[0-9a-f]{40}$ ]] || { echo "$binary has no (single) build-id: $id" >&2; exit 1; }
  debug=/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
  [[ -f $debug ]] || { echo "no debug file for $binary at $debug" >&2; exit 1; }
  sections=$(readelf -S -W "$debug" 2>/dev/null)
  grep -qE '\.symtab ' <<<"$sections" || { echo "no symbols for $binary in $debug" >&2; exit 1; }
  grep -qE '\.debug_info ' <<<"$sections" || { echo "no debug information for $binary in $debug" >&2; exit 1; }
  echo "$binary: stripped, debug file $debug"
done
unreadable=$(find "$app" ! -type l ! -perm -o+r | head -5)
[[ -z $unreadable ]] || { echo "files other users cannot read: $unreadable" >&2; exit 1; }
grep -q "\"CFBundleShortVersionString\": \"$version\"" "$app/Contents/Info.json"
grep -q "\"MerbitCommit\": \"$commit\"" "$app/Contents/Info.json"
node_version=$("$app/Contents/MacOS/node" --version)
napi=$("$app/Contents/MacOS/node" -p 'process.versions.napi')
echo "runtime: node $node_version, Node-API $napi"
[[ $node_version == v24.24.0 ]] || { echo "the runtime is $node_version, not the pinned v24.24.0" >&2; exit 1; }
((napi >= 10)) || { echo "the runtime speaks Node-API $napi, below 10" >&2; exit 1; }
[[ -x $app/Contents/MacOS/merbit-key ]]

step "merbit --check"
MERBIT_HOME=$scratch/check-home SHELL=/bin/sh merbit --check </dev/null | tee "$scratch/check"
grep -q "^ok: Merbit $version ($commit): " "$scratch/check"

step "the window, on the office the older version set up"
bash "$root/app/platform/linux/tests/with_display.sh" \
  bash "$root/packaging/tests/open-installed-app.sh" "$scratch" "$office"
kept=$(user_side)

step "nothing written into the app's folder"
dpkg -L merbit merbit-dbgsym | sort >"$scratch/packaged"
extra=$(find /opt/merbit | sort | comm -23 - "$scratch/packaged")
[[ -z $extra ]] || { echo "files the package does not hold, in /opt/merbit:" >&2; echo "$extra" >&2; exit 1; }

step "purge"
"${apt_get[@]}" remove --purge merbit merbit-dbgsym >/dev/null
left=()
while IFS= read -r path; do
  # Folders the package shares with others (/usr/share/...) stay, as they should.
  if [[ -L $path || -f $path ]] || [[ -d $path && $path == /opt/merbit* ]]; then left+=("$path"); fi
done <"$scratch/packaged"
((${#left[@]} == 0)) || { echo "left after the purge: ${left[*]}" >&2; exit 1; }
[[ $(user_side) == "$kept" ]] || { echo "the purge changed the office home or the user's files" >&2; exit 1; }
echo "no file of the package is left; the office home and the user's files are untouched"
step "done"
