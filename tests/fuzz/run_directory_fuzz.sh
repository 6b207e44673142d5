#!/usr/bin/env bash
# Builds the directory service's parser fuzz target with clang's libFuzzer and
# runs it for a bounded time (default 60 s). Not part of the test suite.
# Usage: tests/fuzz/run_directory_fuzz.sh [seconds]
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
secs="${1:-60}"
out="$top/build-fuzz"
mkdir -p "$out" "$top/tests/fuzz/corpus-directory"
cp -n "$top"/tests/fuzz/seeds/directory/* "$top/tests/fuzz/corpus-directory/" 2>/dev/null || true
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fPIC \
  -I"$top" $(pkg-config --cflags Qt6Core Qt6Sql) \
  "$top/tests/fuzz/directory_fuzz.cpp" \
  "$top"/service/{http_request,upload,exchanges,query}.cpp \
  $(pkg-config --libs Qt6Core) -o "$out/directory_fuzz"
"$out/directory_fuzz" -max_total_time="$secs" -max_len=8192 -timeout=5 "$top/tests/fuzz/corpus-directory"
