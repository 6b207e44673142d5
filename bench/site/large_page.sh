#!/bin/sh
# A site page with a 5 MB page text (size in MB as first argument): event
# thread time, time to the page and peak RSS for the first and later visits,
# beside the old synchronous conversion. Not run by CI.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build="$top/build"
[ -f "$build/build.ninja" ] || cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target korvane_site -j2 >/dev/null
out="$build/bench/site"
mkdir -p "$out"
c++ -std=c++20 -O2 -fPIC -I"$top/src" $(pkg-config --cflags Qt6Core) \
    "$here/large_page_bench.cpp" -o "$out/large_page_bench" \
    "$build/src/site/libkorvane_site.a" "$build/src/imaging/libkorvane_imaging.a" \
    "$build/src/core/libkorvane_core.a" $(pkg-config --libs Qt6Core Qt6Xml)
mb=${1:-5}
python3 "$top/bench/rtf/gen_rtf.py" "$out/page_${mb}mb.rtf" $((mb * 1048576))
"$out/large_page_bench" "$out/page_${mb}mb.rtf" 3
