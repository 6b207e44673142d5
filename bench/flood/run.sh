#!/usr/bin/env bash
# A normal client's answers per second, alone and during a flood of slow
# connections that come back when dropped.
# Usage: bench/flood/run.sh [path/to/korvane] [slow connections] [seconds]
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
bin="${1:-$top/build/src/app/korvane}"
n="${2:-1500}"
secs="${3:-5}"
work="$(mktemp -d)"
trap 'kill $kpid ${spid:-} 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/home/YourWebSite"
printf probe > "$work/home/YourWebSite/probe.txt"
port=18951
ulimit -n 20000
XDG_CONFIG_HOME="$work/xdg" XDG_DATA_HOME="$work/xdg" XDG_RUNTIME_DIR="$work" \
  "$bin" --no-gui --camera none --home "$work/home" --port $port > /dev/null 2>&1 &
kpid=$!
sleep 1
printf 'alone:                          %s\n' "$(python3 "$top/bench/flood/normal_client.py" $port "$secs")"
python3 "$top/bench/flood/slow_clients.py" $port "$n" 2> "$work/slow.log" &
spid=$!
sleep 3
printf 'during %5d slow connections:  %s\n' "$n" "$(python3 "$top/bench/flood/normal_client.py" $port "$secs")"
printf 'server RSS %d KiB, %s\n' "$(awk '/VmRSS/ {print $2}' /proc/$kpid/status)" "$(tail -1 "$work/slow.log")"
