#!/bin/sh
# Live image throughput: wrk -c8 on /qelta.jpg of `korvane --no-gui --camera
# test` beside the bare library loop on one thread (resample 640x480 ->
# 320x240 + TurboJPEG encode, every picture encoded) in the same run; prints
# both rates, their ratio and the server's resident memory at the start and
# after the load.
#
#   bench/live/run.sh PATH/TO/korvane [SECONDS=60] [PORT=18401]
#
# BUILD names the build folder whose libraries the bare loop links (default:
# this checkout's build/); the loop is compiled with that build's sources, so
# an older checkout's build gives the older loop. Only this checkout's build
# is brought up to date first.
#
# Goal: the server answers at least 1.5 times the bare loop at the server's
# quality (the camera sends 15 frames a second, and requests that fall in one
# frame share its picture), and its memory does not grow.
set -eu

KORVANE=${1:?usage: run.sh PATH/TO/korvane [SECONDS] [PORT]}
SECONDS_LOAD=${2:-60}
PORT=${3:-18401}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "${BUILD:-$ROOT/build}" && pwd)
SRC=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$BUILD/CMakeCache.txt")
[ -n "$SRC" ] || SRC=$ROOT
OUT=$ROOT/bench/out/live
mkdir -p "$OUT"

command -v wrk >/dev/null || { echo "wrk is not installed"; exit 1; }

# The bare loop links the same libraries the server uses.
case "$BUILD" in
"$ROOT"/*) cmake --build "$BUILD" --target korvane_capture >/dev/null ;;
esac
c++ -O2 -std=c++20 -fPIC -I"$SRC/src" "$ROOT/bench/live/live_loop.cpp" -o "$OUT/live_loop" \
    "$BUILD/src/capture/libkorvane_capture.a" "$BUILD/src/imaging/libkorvane_imaging.a" \
    "$BUILD/src/core/libkorvane_core.a" \
    $(pkg-config --cflags --libs Qt6Gui Qt6Core libturbojpeg gstreamer-1.0 gstreamer-app-1.0 gstreamer-video-1.0)

HOME_DIR=$(mktemp -d)
cleanup() {
    [ -n "${PID:-}" ] && kill "$PID" 2>/dev/null || true
    rm -rf "$HOME_DIR"
}
trap cleanup EXIT

rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }

"$KORVANE" --no-gui --camera test --home "$HOME_DIR" --port "$PORT" >"$OUT/server.log" 2>&1 &
PID=$!
URL=
for i in $(seq 1 100); do
    for p in $(seq "$PORT" $((PORT + 18))); do
        if curl -fs -o /dev/null --max-time 2 "http://127.0.0.1:$p/qelta.jpg"; then URL="http://127.0.0.1:$p/qelta.jpg"; break; fi
    done
    [ -n "$URL" ] && break
    kill -0 "$PID" 2>/dev/null || { echo "korvane ended:"; cat "$OUT/server.log"; exit 1; }
    sleep 0.1
done
[ -n "$URL" ] || { echo "korvane does not answer on ports $PORT.."; exit 1; }

# A picture of the test pattern must come back, not the placeholder.
curl -fs --max-time 5 -o "$OUT/qelta.jpg" "$URL"
SIZE=$(python3 -c "
import struct,sys
d=open('$OUT/qelta.jpg','rb').read(); i=2
while i < len(d):
    m=d[i+1]; l=struct.unpack('>H',d[i+2:i+4])[0]
    if m in (0xC0,0xC1,0xC2): h,w=struct.unpack('>HH',d[i+5:i+9]); print(f'{w}x{h}'); break
    i+=2+l
")
sleep 1
RSS_COLD=$(rss_kb "$PID")
# A short warm-up, so that the figure at the start is the server's working
# size (encoder buffers, connection objects), not its size before any load.
wrk -t1 -c8 -d3s --timeout 5s "$URL" >/dev/null
sleep 1
RSS_START=$(rss_kb "$PID")

LOAD_BEFORE=$(uptime | sed 's/.*load average: //')
# The loads are interleaved with the bare loop, so that other work on the
# machine weighs on both alike.
BARE60=$("$OUT/live_loop" 10 60)
BARE40A=$("$OUT/live_loop" 10 40)
wrk -t1 -c8 -d"$((SECONDS_LOAD / 2))s" --timeout 5s "$URL" >"$OUT/wrk1.txt"
RSS_MID=$(rss_kb "$PID")
BARE40B=$("$OUT/live_loop" 10 40)
wrk -t1 -c8 -d"$((SECONDS_LOAD - SECONDS_LOAD / 2))s" --timeout 5s "$URL" >"$OUT/wrk2.txt"
RSS_END=$(rss_kb "$PID")
BARE40=$(echo "$BARE40A $BARE40B" | awk '{printf "%.1f %d %d", ($1 + $4) / 2, $2 + $5, ($3 + $6) / 2}')
# The whole live-image function in-process (frame source, reduction,
# encoding, file written and renamed), without HTTP.
LIVE_HOME=$(mktemp -d)
LIVE=$("$OUT/live_loop" 10 live "$LIVE_HOME")
rm -rf "$LIVE_HOME"

LOAD_AFTER=$(uptime | sed 's/.*load average: //')

SERVER=$(cat "$OUT/wrk1.txt" "$OUT/wrk2.txt" | awk '/Requests\/sec/ {s+=$2; n++} END {printf "%.1f", s/n}')
ERRORS=$(cat "$OUT/wrk1.txt" "$OUT/wrk2.txt" | awk '/Non-2xx|Socket errors/ {print}' | tr '\n' ' ')

python3 - "$SERVER" "$BARE60" "$BARE40" "$RSS_START" "$RSS_MID" "$RSS_END" "$SIZE" "$ERRORS" "$LIVE" "$RSS_COLD" "$SECONDS_LOAD" "$LOAD_BEFORE" "$LOAD_AFTER" <<'PY'
import sys
server = float(sys.argv[1])
bare60 = float(sys.argv[2].split()[0]); bytes60 = int(sys.argv[2].split()[2])
bare40 = float(sys.argv[3].split()[0]); bytes40 = int(sys.argv[3].split()[2])
live = float(sys.argv[9].split()[0])
rss0, rssm, rss1 = (int(x) for x in sys.argv[4:7])
rsscold = int(sys.argv[10])
print(f"live image {sys.argv[7]}, test pattern 640x480")
print(f"{'':34}{'answers/s':>12}")
print(f"{'korvane /qelta.jpg (wrk -t1 -c8)':34}{server:12.1f}")
print(f"{'bare loop, quality 60':34}{bare60:12.1f}   ({bytes60} bytes a picture)")
print(f"{'bare loop, quality 40':34}{bare40:12.1f}   ({bytes40} bytes a picture)")
print(f"{'live-image function, no HTTP':34}{live:12.1f}   (quality 40, frame source and file)")
print(f"ratio server / bare q40 (the server's quality for 640-wide frames): {server / bare40:.2f}   goal >= 1.50")
print(f"ratio server / bare q60: {server / bare60:.2f}")
print(f"server RSS: before load {rsscold} kB; after a 3 s warm-up {rss0} kB, half-way {rssm} kB, "
      f"after {sys.argv[11]} s of load {rss1} kB (growth {rss1 - rss0:+d} kB)")
print(f"machine load (1, 5, 15 min): {sys.argv[12]} before, {sys.argv[13]} after")
if sys.argv[8].strip():
    print("wrk reported:", sys.argv[8])
PY
