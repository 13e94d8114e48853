#!/usr/bin/env bash
# Builds the spec fuzzer with clang++ (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs it for a fixed time; any crash or sanitizer report fails the run.
#
#   run-spec-fuzz.sh <work folder> [seconds]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
src=$here/../src
work=${1:?usage: run-spec-fuzz.sh <work folder> [seconds]}
seconds=${2:-60}
mkdir -p "$work/corpus"
cp -n "$here"/corpus/* "$work/corpus/"

clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$src" "$here/spec_fuzz.cpp" "$src/spec.cpp" "$src/spec_check.cpp" "$src/text_rules.cpp" \
  "$src/web_address.cpp" "$src/local_launch.cpp" "$src/curl_library.cpp" -ldl -o "$work/spec_fuzz"

cd "$work"
./spec_fuzz -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 corpus
