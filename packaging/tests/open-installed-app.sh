#!/usr/bin/env bash
# Opens the installed Merbit (the `merbit` command) on the demo office under
# the display the caller set up, waits until the window has loaded the
# office's page, then quits it the way the desktop does (SIGTERM) and waits
# until the app and everything it started have ended.
# Usage: open-installed-app.sh <scratch folder> <office home>
set -euo pipefail
scratch=${1:?usage: open-installed-app.sh <scratch folder> <office home>}
office=${2:?usage: open-installed-app.sh <scratch folder> <office home>}
user=$scratch/user
trace=$scratch/window.trace
mkdir -p "$user/.config" "$user/.local/share" "$user/.cache"
: >"$trace"

setsid env -i PATH=/usr/bin:/bin DISPLAY="${DISPLAY:-}" XAUTHORITY="${XAUTHORITY:-}" \
  DBUS_SESSION_BUS_ADDRESS="${DBUS_SESSION_BUS_ADDRESS:-}" HOME="$user" SHELL=/bin/sh \
  XDG_CONFIG_HOME="$user/.config" XDG_DATA_HOME="$user/.local/share" \
  XDG_CACHE_HOME="$user/.cache" MERBIT_HOME="$office" MERBIT_DESKTOP_TRACE="$trace" \
  LANG=C.UTF-8 GDK_BACKEND=x11 NO_AT_BRIDGE=1 merbit >"$scratch/window.out" 2>&1 &
app=$!
ended() { ! kill -0 "$app" 2>/dev/null; }
group_gone() { ! pgrep -g "$app" >/dev/null; }

loaded=""
for _ in $(seq 900); do  # up to 90 s on a loaded machine
  loaded=$(grep -m1 ' loaded http://127\.0\.0\.1:' "$trace" || true)
  [[ -z $loaded ]] || break
  ended && break
  sleep 0.1
done
kill -TERM "$app" 2>/dev/null || true
for _ in $(seq 300); do group_gone && break; sleep 0.1; done
if ! group_gone; then
  pkill -KILL -g "$app" || true
  echo "open-installed-app: the app or a process it started did not end within 30 s of SIGTERM" >&2
  exit 1
fi
if [[ -z $loaded ]]; then
  echo "open-installed-app: the window never loaded the office page; its trace and output:" >&2
  cat "$trace" "$scratch/window.out" >&2
  exit 1
fi
echo "the window loaded the office page: ${loaded#* loaded }" | sed -e 's/#page=[^ ]*/#page=<pass>/'
