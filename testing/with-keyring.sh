#!/usr/bin/env bash
# Runs a command against a real Secret Service of its own: a private D-Bus session with a
# gnome-keyring whose login keyring is unlocked by a password generated for this run only.
# HOME and the XDG folders point into a throw-away folder, so the user's own keyring is never
# touched. Exports MERBIT_TEST_HOME (that folder) for tests that inspect the keyring files.
#
#   testing/with-keyring.sh <command> [arguments...]
set -euo pipefail

if [[ ${1:-} != --inside-session ]]; then
  (($#)) || { echo "usage: with-keyring.sh <command> [arguments...]" >&2; exit 2; }
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/merbit-keyring.XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
  mkdir -p "$scratch/home" "$scratch/run"
  chmod 700 "$scratch/run"
  export MERBIT_TEST_HOME=$scratch/home
  export HOME=$scratch/home XDG_RUNTIME_DIR=$scratch/run
  export XDG_DATA_HOME=$scratch/home/.local/share XDG_CONFIG_HOME=$scratch/home/.config
  export XDG_CACHE_HOME=$scratch/home/.cache
  unset GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
  status=0
  dbus-run-session -- "$0" --inside-session "$@" || status=$?
  exit "$status"
fi
shift

# The password exists only in this shell and the daemon's standard input.
password=$(head -c 24 /dev/urandom | base64 -w0)
printf '%s' "$password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
unset password
gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1
exec "$@"
