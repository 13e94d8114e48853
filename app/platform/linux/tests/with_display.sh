#!/usr/bin/env bash
# Runs a test program inside a private D-Bus session and a private X server.
# GTK and WebKitGTK keep caches alive until exit; leak reports of those
# libraries are not ours, so leak detection is off for these tests.
set -euo pipefail
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
export NO_AT_BRIDGE=1
export GDK_BACKEND=x11
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" "$@"
