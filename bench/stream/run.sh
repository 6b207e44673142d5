#!/bin/sh
# Live stream fan-out: 1, 10, 50 and 100 viewers of /stream.mjpg from
# `korvane --no-gui --camera test` (640x480 test pattern) on the loopback.
# For each count: frames a second each viewer receives (min / mean / max),
# beside the camera's own rate, and the program's CPU time per second.
#
#   bench/stream/run.sh PATH/TO/korvane [SECONDS=10] [PORT=18501]
#
# Goal: 100 viewers cost at most 1.5 times the CPU of one viewer, and each
# viewer receives at least 90% of the camera's frames.
set -eu

KORVANE=${1:?usage: run.sh PATH/TO/korvane [SECONDS] [PORT]}
SECS=${2:-10}
PORT=${3:-18501}
HERE=$(cd "$(dirname "$0")" && pwd)
CAMERA_FPS=15 # the test pattern's rate when the device chooses

HOME_DIR=$(mktemp -d)
export XDG_CONFIG_HOME="$HOME_DIR/config" XDG_DATA_HOME="$HOME_DIR/data"
cleanup() {
    [ -n "${PID:-}" ] && kill "$PID" 2>/dev/null || true
    rm -rf "$HOME_DIR"
}
trap cleanup EXIT

"$KORVANE" --no-gui --camera test --home "$HOME_DIR/home" --port "$PORT" >"$HOME_DIR/server.log" 2>&1 &
PID=$!
i=0
until grep -q "(port " "$HOME_DIR/server.log"; do
    i=$((i + 1)); [ $i -gt 100 ] && { echo "korvane did not start"; cat "$HOME_DIR/server.log"; exit 1; }
    sleep 0.1
done
PORT=$(sed -n 's/.*(port \([0-9]*\)).*/\1/p' "$HOME_DIR/server.log" | head -1)
TICKS=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$PID/stat"; }

echo "camera: test pattern 640x480 at $CAMERA_FPS frames/s; $SECS s per row"
printf "%8s | %28s | %12s | %s\n" viewers "frames/s per viewer min/mean/max" "CPU s per s" "vs 1 viewer"
BASE=""
for n in 1 10 50 100; do
    before=$(cpu_ticks)
    fps=$(python3 "$HERE/viewers.py" "$PORT" "$n" "$SECS")
    after=$(cpu_ticks)
    cpu=$(awk -v a="$before" -v b="$after" -v t="$TICKS" -v s="$SECS" 'BEGIN {printf "%.3f", (b - a) / t / s}')
    [ -z "$BASE" ] && BASE=$cpu
    ratio=$(awk -v c="$cpu" -v b="$BASE" 'BEGIN {printf "%.2f", (b > 0 ? c / b : 0)}')
    printf "%8s | %28s | %12s | %s\n" "$n" "$fps" "$cpu" "$ratio"
done
