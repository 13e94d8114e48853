#!/usr/bin/env bash
# Installs everything Merbit needs to build, run and test on Debian 12.
# Idempotent: packages already present are skipped, npm trees are installed
# from their lock files only when missing or out of date.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libsecret-1-dev libcurl4-openssl-dev nlohmann-json3-dev
  bubblewrap git xvfb xauth weston dbus dbus-x11 gnome-keyring
  nodejs npm hyperfine curl ca-certificates openssl time
  clang libclang-rt-14-dev
  dpkg-dev file procps desktop-file-utils appstream lintian
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing+=("$p")
done
# A machine may carry its own node (for example under /usr/local); keep it.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi
if ((${#missing[@]})); then
  sudo_cmd=()
  [[ $(id -u) == 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# npm trees: installed from their lock files, with scripts off so no package
# runs code at install time.
npm_tree() {
  local dir=$1
  [[ -f $dir/package-lock.json ]] || return 0
  if [[ ! -d $dir/node_modules || $dir/package-lock.json -nt $dir/node_modules/.package-lock.json ]]; then
    (cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund)
  fi
}
for dir in "$here"/runtime "$here"/sqlite-addon "$here"/office-demo "$here"/testing; do
  npm_tree "$dir"
done
