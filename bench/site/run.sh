#!/bin/sh
# The generated page of the real program beside static serving of the same
# bytes (pages.sh), then time per generated site page for 100 to 1,000 page
# folders when the tree has to be walked, beside a bare walk of the same tree.
# Builds the program and the site library in the worktree's build/ folder,
# then this small program against it.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build="$top/build"
[ -f "$build/build.ninja" ] || cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target korvane_site korvane -j2 >/dev/null
# The served page first: the real program beside static serving of the same
# bytes (korvane and lighttpd), the figure the site's pages are judged by.
"$here/pages.sh" "$build/src/app/korvane"
echo
out="$build/bench/site"
mkdir -p "$out"
c++ -std=c++20 -O2 -fPIC -I"$top/src" $(pkg-config --cflags Qt6Core) \
    "$here/site_page_bench.cpp" -o "$out/site_page_bench" \
    "$build/src/site/libkorvane_site.a" "$build/src/imaging/libkorvane_imaging.a" "$build/src/core/libkorvane_core.a" \
    $(pkg-config --libs Qt6Core)
echo "generer_page, median of ${1:-30} requests per size, the walk's worst case. page ms: the whole request on a generator that stores the count at every visit, so that every visit finds its folder changed and walks the tree again (the served program stores once a second and walks only after a change: see pages.sh above); walk+menu ms: the same call without an address, which changes the menu's links and so walks too (tree, menu and catalog checks only); bare walk: QDirIterator over the same tree (the peer)."
"$out/site_page_bench" "${1:-30}"
echo
echo "Whole-site build (Compile), median / fastest of 5 runs, each size in its own process. peer: walk the same tree and replace one small file per folder (the floor of any build). peak KiB: the process's peak resident memory; build KiB: peak minus the memory before the build."
printf "%-8s %19s %9s %24s %10s %10s %8s\n" folders "build ms med/min" "us/folder" "peer ms med/min" "peak KiB" "build KiB" catalogs
for n in 100 500 1000; do
    "$out/site_page_bench" build "$n" 5
done
