#!/usr/bin/env bash
# Builds the sanitizer build and runs every test (the fuzz targets build their
# own clang tree from inside CTest), installs and purges the Debian package,
# then runs the threaded tests under ThreadSanitizer and checks formatting.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset debug >/dev/null
cmake --build --preset debug
ctest --preset debug -j2

# The Debian package from the release build, installed for real and purged.
bash packaging/tests/deb-install-test.sh

# ThreadSanitizer: only the targets of the app's scenario and server process
# tests and of merbit-key's relay are built (the tsan build preset names them).
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j2
# The self-check runs its programs one after another from one thread; the
# sanitizer run above covers it, and under ThreadSanitizer it is the slowest part.
ctest --preset tsan -j2 -L thread -E '^(RunCheckTest|CheckGitTest)\.'
ctest --preset tsan -j2 -R '^merbit-key\.(relay|unit\.(InputLines|EventStreamReader|Messages|MemoryBudget|RequestHeaders|ResponseHeaders)\.)'

bash tools/format.sh --check
