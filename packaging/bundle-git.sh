#!/usr/bin/env bash
# Gives an app folder its own git: Contents/Resources/git/bin/git runs the
# system's git with the app's exec path, and libexec/git-core is a folder of
# the app's own that links each of the system's git programs. So
# `git --exec-path` tells the app's git from the system's honestly.
# Usage: bundle-git.sh <Contents folder>
set -euo pipefail
contents=${1:?usage: bundle-git.sh <Contents folder>}
system_git=/usr/bin/git
core=$("$system_git" --exec-path)
root=$contents/Resources/git
rm -rf "$root"
mkdir -p "$root/bin" "$root/libexec/git-core"
for entry in "$core"/*; do
  ln -s "$entry" "$root/libexec/git-core/$(basename "$entry")"
done
cat >"$root/bin/git" <<'WRAPPER'
#!/bin/sh
# The app's git: the system's git programs under the app's own exec path.
here=$(CDPATH= cd -- "$(dirname -- "$0")" && pwd -P)
GIT_EXEC_PATH="$here/../libexec/git-core"
export GIT_EXEC_PATH
exec /usr/bin/git "$@"
WRAPPER
chmod 755 "$root/bin/git"
