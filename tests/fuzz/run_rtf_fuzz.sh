#!/bin/sh
# Builds the RTF reader fuzz target (libFuzzer, AddressSanitizer, UBSan) and
# runs it for a bounded time. Not run by CI.
#   tests/fuzz/run_rtf_fuzz.sh [seconds]      (default 60)
# A crashing input is written to build/fuzz/; once the fault is fixed, keep
# the input under tests/site/data/fuzz/ so the site tests replay it.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${1:-60}
out="$root/build/fuzz"
corpus="$here/corpus-rtf"
mkdir -p "$out" "$corpus"
cp "$root"/tests/site/data/*.rtf "$corpus"/
if [ -d "$root/tests/site/data/fuzz" ]; then
    cp "$root"/tests/site/data/fuzz/* "$corpus"/ 2>/dev/null || true
fi

clang++-14 -std=c++20 -g -O1 -fPIC -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root/src" $(pkg-config --cflags Qt6Core) \
    "$here/rtf_reader_fuzz.cpp" \
    "$root/src/site/rtf_reader.cpp" "$root/src/site/rtf_codepage.cpp" \
    "$root/src/site/rtf_to_html.cpp" "$root/src/site/rtf_writer.cpp" \
    "$root/src/core/text.cpp" \
    $(pkg-config --libs Qt6Core) -o "$out/rtf_reader_fuzz"

# -timeout catches hangs: no input of max_len may take a second.
"$out/rtf_reader_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=2 \
    -rss_limit_mb=2048 -artifact_prefix="$out/" -dict="$here/rtf.dict" "$corpus"
