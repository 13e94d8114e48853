#!/usr/bin/env bash
# Builds one merbit-key libFuzzer target with clang++ (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer), apart from the main build, and runs it for a fixed time over its
# committed corpus; any crash, sanitizer report or broken model comparison fails the run.
#
#   run-fuzz.sh <target> <work folder> [seconds]
#   targets: spec, event_stream, input_lines, relay_headers, relay_messages
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
src=$here/../src
common=$here/../../common
target=${1:?usage: run-fuzz.sh <target> <work folder> [seconds]}
work=${2:?usage: run-fuzz.sh <target> <work folder> [seconds]}
seconds=${3:-60}

relay=$src/relay
case $target in
  spec)
    sources=("$src/spec.cpp" "$src/spec_check.cpp" "$src/text_rules.cpp" "$src/web_address.cpp"
      "$src/local_launch.cpp" "$common/curl_library.cpp") ;;
  event_stream)
    sources=("$relay/event_stream.cpp" "$relay/memory_budget.cpp" "$relay/messages.cpp"
      "$src/text_rules.cpp") ;;
  input_lines)
    sources=("$relay/input_lines.cpp" "$relay/memory_budget.cpp") ;;
  relay_headers)
    sources=("$relay/response_headers.cpp" "$relay/request_headers.cpp" "$relay/messages.cpp"
      "$src/text_rules.cpp") ;;
  relay_messages)
    sources=("$relay/messages.cpp" "$relay/request_line.cpp" "$src/text_rules.cpp") ;;
  *)
    echo "unknown fuzz target: $target" >&2
    exit 2 ;;
esac

mkdir -p "$work"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$src" -I"$common" -I"$common/.." "$here/${target}_fuzz.cpp" "${sources[@]}" "$common/json_nesting.cpp" \
  -ldl -o "$work/${target}_fuzz"

# Later options win: these targets take longer inputs and a shorter time per input.
exec bash "$here/../../tools/fuzz-run.sh" "$work/${target}_fuzz" "$here/corpus/$target" "$work" \
  "$seconds" -max_len=8192 -timeout=10
