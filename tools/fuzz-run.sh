#!/usr/bin/env bash
# Runs one libFuzzer target for a fixed time from the seeds kept in the
# repository; any crash, sanitizer report, timeout or memory blow-up fails the
# run and leaves the input beside the work corpus.
#
#   fuzz-run.sh <fuzzer> <seed folder> <work folder> [seconds] [libFuzzer options…]
set -euo pipefail
fuzzer=$(realpath "${1:?usage: fuzz-run.sh <fuzzer> <seed folder> <work folder> [seconds] [options…]}")
seeds=${2:?seed folder missing}
work=${3:?work folder missing}
seconds=${4:-60}
shift $(($# < 4 ? $# : 4))
mkdir -p "$work/corpus" "$work/found"
if [ -d "$seeds" ]; then cp -n "$seeds"/* "$work/corpus/" 2>/dev/null || true; fi
cd "$work"
exec "$fuzzer" -max_total_time="$seconds" -max_len=4096 -timeout=20 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$work/found/" "$@" corpus
