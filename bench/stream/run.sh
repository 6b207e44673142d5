#!/bin/sh
# Live stream fan-out: 1, 10, 50 and 100 viewers of /stream.mjpg from
# `korvane --no-gui --camera test` (640x480 test pattern) on the loopback.
# For each count: frames a second each viewer receives (min / mean / max),
# beside the camera's own rate, and the program's CPU time per second.
#
#   bench/stream/run.sh PATH/TO/korvane [SECONDS=10] [PORT=18501] [ROUNDS=3]
#
# The counts are measured in turn, ROUNDS times over, and each figure is the
# median of its rounds, so that a burst of load from elsewhere on the machine
# spoils one round rather than one row. CPU time is read from the scheduler's
# per-thread run times (nanoseconds) rather than from clock ticks.
#
# Goal: 100 viewers cost at most 1.5 times the CPU of one viewer, and each
# viewer receives at least 90% of the camera's frames.
set -eu

KORVANE=${1:?usage: run.sh PATH/TO/korvane [SECONDS] [PORT] [ROUNDS]}
SECS=${2:-10}
PORT=${3:-18501}
ROUNDS=${4:-3}
HERE=$(cd "$(dirname "$0")" && pwd)
CAMERA_FPS=15 # the test pattern's rate when the device chooses
COUNTS="1 10 50 100"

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
# CPU seconds the program has used: the sum of its threads' run times where
# the scheduler keeps them, else its clock ticks.
cpu_seconds() {
    if [ -r "/proc/$PID/schedstat" ]; then
        cat /proc/"$PID"/task/*/schedstat 2>/dev/null | awk '{s += $1} END {printf "%.6f", s / 1e9}'
    else
        awk -v t="$TICKS" '{printf "%.6f", ($14 + $15) / t}' "/proc/$PID/stat"
    fi
}
median() { sort -n | awk '{v[NR] = $1} END {printf "%.3f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

echo "camera: test pattern 640x480 at $CAMERA_FPS frames/s; $SECS s per row, median of $ROUNDS rounds"
echo "load before: $(uptime)"
RESULTS="$HOME_DIR/results"
: >"$RESULTS"
r=0
while [ $r -lt "$ROUNDS" ]; do
    r=$((r + 1))
    for n in $COUNTS; do
        before=$(cpu_seconds)
        fps=$(python3 "$HERE/viewers.py" "$PORT" "$n" "$SECS")
        after=$(cpu_seconds)
        cpu=$(awk -v a="$before" -v b="$after" -v s="$SECS" 'BEGIN {printf "%.4f", (b - a) / s}')
        echo "$n $cpu $fps" >>"$RESULTS"
    done
done
echo "load after:  $(uptime)"

printf "%8s | %28s | %12s | %s\n" viewers "frames/s per viewer min/mean/max" "CPU s per s" "vs 1 viewer"
BASE=""
for n in $COUNTS; do
    cpu=$(awk -v n="$n" '$1 == n {print $2}' "$RESULTS" | median)
    lo=$(awk -v n="$n" '$1 == n {print $3}' "$RESULTS" | median)
    mean=$(awk -v n="$n" '$1 == n {print $4}' "$RESULTS" | median)
    hi=$(awk -v n="$n" '$1 == n {print $5}' "$RESULTS" | median)
    [ -z "$BASE" ] && BASE=$cpu
    ratio=$(awk -v c="$cpu" -v b="$BASE" 'BEGIN {printf "%.2f", (b > 0 ? c / b : 0)}')
    printf "%8s | %28s | %12s | %s\n" "$n" "$(printf "%.2f %.2f %.2f" "$lo" "$mean" "$hi")" "$cpu" "$ratio"
done
awk -v f="$CAMERA_FPS" 'BEGIN {printf "goal: at most 1.50 vs 1 viewer; at least %.1f frames/s per viewer (90%% of the camera)\n", f * 0.9}'
