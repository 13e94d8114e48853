#!/usr/bin/env bash
# Runs CI (or the command given) with two busy loops beside it, so the tests
# meet a machine as loaded as a shared CI runner, and prints the wall time. A
# test that fails here only fails by chance elsewhere.
#
#   tools/ci-stress.sh                          # bash .ci/run
#   tools/ci-stress.sh ctest --test-dir build/debug -R desktop_parts
set -uo pipefail
cd "$(dirname "$0")/.."
(($#)) || set -- bash .ci/run

loops=()
stop_loops() {
  for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${loops[@]}"; do wait "$pid" 2>/dev/null || true; done
  loops=()
}
trap stop_loops EXIT
trap 'exit 130' INT TERM
for _ in 1 2; do
  sh -c 'while :; do :; done' &
  loops+=("$!")
done

start=$(date +%s)
"$@"
status=$?
end=$(date +%s)
stop_loops
echo "ci-stress: '$*' ended with status $status after $((end - start)) s beside 2 busy loops"
exit "$status"
