#!/usr/bin/env bash
# Configures and builds into build/ (or $KORVANE_BUILD_DIR): the targets named
# on the command line, or everything (tests included) when none is named.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${KORVANE_BUILD_DIR:-$top/build}"
extra=()
# Several checkouts of the tree share compiled objects through ccache when it is
# there; the checkout as base folder makes paths relative so that they hit alike.
# A precompiled header of each build folder would make every file miss, so it
# is only used without ccache (a first build on a fresh machine).
if command -v ccache >/dev/null 2>&1; then
  extra+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache -DKORVANE_PCH=OFF)
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$top}"
  # Debug info names the compiling folder; without this every checkout misses.
  export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
fi
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extra[@]}" >/dev/null
targets=()
[ $# -gt 0 ] && targets=(--target "$@")
cmake --build "$build" -j"$(nproc)" "${targets[@]}"
