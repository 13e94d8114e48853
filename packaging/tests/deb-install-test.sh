#!/usr/bin/env bash
# Installs the Debian package on this machine for real and takes it off again:
# builds it from the release build, installs a copy labelled as an older
# version, fills a scratch office home with it, installs the package over it,
# checks what it installed (the desktop entry and metainfo validate, files
# every user can read, the runtime and its Node-API), runs the installed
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

status=$(dpkg-query -W -f='${db:Status-Status}' merbit 2>/dev/null || true)
if [[ -n $status && $status != not-installed ]]; then
  echo "deb-install-test: a merbit package is on this machine ($status); remove it first (apt-get remove --purge merbit), this test does not replace it" >&2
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
  if dpkg-query -W -f='${db:Status-Status}' merbit 2>/dev/null | grep -qv '^not-installed$'; then
    echo "deb-install-test: taking the package off again" >&2
    "${apt_get[@]}" remove --purge merbit >/dev/null || code=1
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

step "the package, from the release build"
bash "$root/packaging/build-deb.sh"
version=$(cat "$root/build/release/packaging/version")
commit=$(git -C "$root" rev-parse --short=12 HEAD 2>/dev/null || echo dev)
deb=$root/build/merbit_${version}_amd64.deb
ls -l "$deb"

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
"${apt_get[@]}" install --no-install-recommends "$deb" >/dev/null
[[ $(dpkg-query -W -f='${Version}' merbit) == "$version" ]]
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
dpkg -L merbit | sort >"$scratch/packaged"
extra=$(find /opt/merbit | sort | comm -23 - "$scratch/packaged")
[[ -z $extra ]] || { echo "files the package does not hold, in /opt/merbit:" >&2; echo "$extra" >&2; exit 1; }

step "purge"
"${apt_get[@]}" remove --purge merbit >/dev/null
left=()
while IFS= read -r path; do
  # Folders the package shares with others (/usr/share/...) stay, as they should.
  if [[ -L $path || -f $path ]] || [[ -d $path && $path == /opt/merbit* ]]; then left+=("$path"); fi
done <"$scratch/packaged"
((${#left[@]} == 0)) || { echo "left after the purge: ${left[*]}" >&2; exit 1; }
[[ $(user_side) == "$kept" ]] || { echo "the purge changed the office home or the user's files" >&2; exit 1; }
echo "no file of the package is left; the office home and the user's files are untouched"
step "done"
