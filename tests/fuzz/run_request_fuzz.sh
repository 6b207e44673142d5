#!/usr/bin/env bash
# Builds the request fuzz target with clang's libFuzzer and runs it for a
# bounded time (default 60 s). Not part of the test suite.
# Usage: tests/fuzz/run_request_fuzz.sh [seconds]
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
secs="${1:-60}"
out="$top/build-fuzz"
mkdir -p "$out" "$top/tests/fuzz/corpus-request"
cp -n "$top"/tests/fuzz/seeds/request/* "$top/tests/fuzz/corpus-request/" 2>/dev/null || true
clang++-14 -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fPIC \
  -I"$top/src" $(pkg-config --cflags Qt6Core Qt6Network) -DKORVANE_VERSION='"fuzz"' \
  "$top/tests/fuzz/request_fuzz.cpp" \
  "$top"/src/core/{settings,home,text,fs_resolve,folder_watch,program_state}.cpp \
  "$top"/src/server/{builtin_pictures,builtin_pictures_data,file_answers,folder_page,http_text,request_frame,request_mapper,responder,served_tree,small_files}.cpp \
  $(pkg-config --libs Qt6Core Qt6Network) -o "$out/request_fuzz"
"$out/request_fuzz" -max_total_time="$secs" -max_len=4096 -timeout=5 "$top/tests/fuzz/corpus-request"
