#!/usr/bin/env bash
# Runs a test program inside a private D-Bus session and a private headless
# Wayland compositor (weston's headless backend), as with_display.sh does
# with an X server. GTK and WebKitGTK keep caches alive until exit; leak
# reports of those libraries are not ours, so leak detection is off.
set -euo pipefail
if [[ "${1-}" != --inside ]]; then
  exec dbus-run-session -- bash "$0" --inside "$@"
fi
shift
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
export NO_AT_BRIDGE=1
runtime=$(mktemp -d)
chmod 700 "$runtime"
export XDG_RUNTIME_DIR="$runtime"
socket="merbit-test-$$"
weston --backend=headless-backend.so --socket="$socket" --idle-time=0 \
  --width=1600 --height=1000 >"$runtime/weston.log" 2>&1 &
weston=$!
cleanup() {
  kill "$weston" 2>/dev/null || true
  wait "$weston" 2>/dev/null || true
  rm -rf "$runtime"
}
trap cleanup EXIT
# Up to 120 s: weston starts in a moment, but not beside other heavy tests.
for _ in $(seq 1200); do
  [[ -S "$runtime/$socket" ]] && break
  kill -0 "$weston" 2>/dev/null || { cat "$runtime/weston.log" >&2; exit 1; }
  sleep 0.1
done
[[ -S "$runtime/$socket" ]] || { echo "weston did not start" >&2; cat "$runtime/weston.log" >&2; exit 1; }
export WAYLAND_DISPLAY="$socket"
export GDK_BACKEND=wayland
unset DISPLAY
"$@"
