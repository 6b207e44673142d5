#!/usr/bin/env bash
# Static files, one connection per request: korvane --no-gui against
# lighttpd (one process) on the same files, in the same run.
# Usage: bench/static/run.sh [path/to/korvane] [seconds]
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
bin="${1:-$top/build/src/app/korvane}"
secs="${2:-10}"
command -v wrk >/dev/null || { echo "needs wrk (apt-get install wrk)"; exit 1; }
command -v lighttpd >/dev/null || { echo "needs lighttpd (apt-get install lighttpd)"; exit 1; }

work="$(mktemp -d)"
trap 'kill $kpid $tpid $lpid 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/home/YourWebSite" "$work/xdg"
head -c 1024 /dev/urandom > "$work/home/YourWebSite/file1k.bin"
head -c 102400 /dev/urandom > "$work/home/YourWebSite/file100k.bin"

kport=18801
lport=18901
XDG_CONFIG_HOME="$work/xdg" XDG_DATA_HOME="$work/xdg" XDG_RUNTIME_DIR="$work" \
  "$bin" --no-gui --camera none --home "$work/home" --port $kport > /dev/null 2>&1 &
kpid=$!
# A second copy with the camera on (the built-in test pattern), for its
# idle memory only.
mkdir -p "$work/home2"
XDG_CONFIG_HOME="$work/xdg" XDG_DATA_HOME="$work/xdg" XDG_RUNTIME_DIR="$work" \
  "$bin" --no-gui --camera test --home "$work/home2" --port 18851 > /dev/null 2>&1 &
tpid=$!

cat > "$work/lighttpd.conf" <<CONF
server.document-root = "$work/home/YourWebSite"
server.port = $lport
server.bind = "127.0.0.1"
server.errorlog = "$work/lighttpd.log"
mimetype.assign = ( ".bin" => "application/octet-stream" )
CONF
lighttpd -D -f "$work/lighttpd.conf" &
lpid=$!
sleep 1.5

rss() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }
k_idle=$(rss $kpid)
t_idle=$(rss $tpid)
kill $tpid
l_idle=$(rss $lpid)

rate() { # url -> requests/s
  wrk -t1 -c32 -d"${secs}s" -H 'Connection: close' "$1" | awk '/Requests\/sec/ {print $2}'
}

printf '%-10s %14s %14s %8s\n' file korvane lighttpd ratio
for f in file1k.bin file100k.bin; do
  k=$(rate "http://127.0.0.1:$kport/$f")
  l=$(rate "http://127.0.0.1:$lport/$f")
  printf '%-10s %14s %14s %8.2f\n' "${f%.bin}" "$k req/s" "$l req/s" "$(echo "$k / $l" | bc -l)"
done
printf '\nidle RSS: korvane %d KiB, lighttpd %d KiB (difference %d KiB)\n' "$k_idle" "$l_idle" $((k_idle - l_idle))
printf 'idle RSS with the camera on (test pattern): korvane %d KiB\n' "$t_idle"
printf 'RSS after the load: korvane %d KiB, lighttpd %d KiB\n' "$(rss $kpid)" "$(rss $lpid)"
