#!/usr/bin/env bash
# Static files: korvane --no-gui beside lighttpd (one process) and nginx (one
# worker, no master) on the same files, in the same run. Rounds are
# interleaved (korvane, lighttpd, nginx, then again) and each figure is the
# median of the rounds.
#   - 1 KiB and 100 KiB files, -c32, one connection per request;
#   - the 1 KiB file at -c1, -c10, -c100 and -c1000: requests/s and the 99th
#     percentile latency, with keep-alive asked for and with
#     "Connection: close" (korvane answers HTTP/1.0 and closes after each
#     answer in both cases; the peers keep the connection when asked);
#   - the anchor-style run: wrk -t2 -c50, "Connection: close";
#   - idle memory.
# Usage: bench/static/run.sh [path/to/korvane] [seconds per run] [rounds]
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
. "$top/bench/static/peers.sh"
bin="${1:-$top/build/src/app/korvane}"
secs="${2:-5}"
rounds="${3:-3}"
command -v wrk >/dev/null || { echo "needs wrk (apt-get install wrk)"; exit 1; }
command -v lighttpd >/dev/null || { echo "needs lighttpd (apt-get install lighttpd)"; exit 1; }
nginx="$(command -v nginx || echo /usr/sbin/nginx)"
[ -x "$nginx" ] || { echo "needs nginx (apt-get install nginx-light)"; exit 1; }
# A thousand clients need a thousand descriptors in wrk and in each server.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
[ "$(ulimit -n)" -ge 4096 ] || echo "warning: ulimit -n is $(ulimit -n); the -c1000 runs need more"

work="$(mktemp -d)"
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
site="$work/home/YourWebSite"
mkdir -p "$site" "$work/xdg" "$work/nginx"
head -c 1024 /dev/urandom > "$site/file1k.bin"
head -c 102400 /dev/urandom > "$site/file100k.bin"

kport=18801
lport=18901
nport=18701
XDG_CONFIG_HOME="$work/xdg" XDG_DATA_HOME="$work/xdg" XDG_RUNTIME_DIR="$work" \
  "$bin" --no-gui --camera none --home "$work/home" --port $kport > /dev/null 2>&1 &
kpid=$!
pids+=($kpid)
# A second copy with the camera on (the built-in test pattern), for its
# idle memory only.
mkdir -p "$work/home2"
XDG_CONFIG_HOME="$work/xdg" XDG_DATA_HOME="$work/xdg" XDG_RUNTIME_DIR="$work" \
  "$bin" --no-gui --camera test --home "$work/home2" --port 18851 > /dev/null 2>&1 &
tpid=$!
pids+=($tpid)

peer_configs "$work" "$site" $lport $nport
lighttpd -D -f "$work/lighttpd.conf" &
lpid=$!
pids+=($lpid)

"$nginx" -c "$work/nginx.conf" -p "$work/nginx" &
npid=$!
pids+=($npid)

ready() { curl -s -o /dev/null "http://127.0.0.1:$1/file1k.bin"; }
for _ in $(seq 50); do
  ready $kport && ready $lport && ready $nport && break
  sleep 0.1
done
sleep 1

rss() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }
k_idle=$(rss $kpid)
t_idle=$(rss $tpid)
kill $tpid
l_idle=$(rss $lpid)
n_idle=$(rss $npid)

# run THREADS CONNS close|keep PORT FILE -> "requests/s p99-ms"
run() {
  local hdr=()
  [ "$3" = close ] && hdr=(-H 'Connection: close')
  wrk -t"$1" -c"$2" -d"${secs}s" --latency "${hdr[@]}" "http://127.0.0.1:$4/$5" | awk '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
    /Requests\/sec/ { r = $2 }
    /^ +99%/ { p = ms($2) }
    /Socket errors/ { e = $0 }
    END { printf "%s %s\n", r, p; if (e != "") print e > "/dev/stderr" }'
}

# Each case: name threads conns mode file
cases=(
  "1k-c32-close 1 32 close file1k.bin"
  "100k-c32-close 1 32 close file100k.bin"
  "c1-close 1 1 close file1k.bin"
  "c10-close 1 10 close file1k.bin"
  "c100-close 1 100 close file1k.bin"
  "c1000-close 1 1000 close file1k.bin"
  "c1-keep 1 1 keep file1k.bin"
  "c10-keep 1 10 keep file1k.bin"
  "c100-keep 1 100 keep file1k.bin"
  "c1000-keep 1 1000 keep file1k.bin"
  "anchor-t2-c50 2 50 close file1k.bin"
)
declare -A res
for round in $(seq "$rounds"); do
  for c in "${cases[@]}"; do
    read -r name t n mode file <<<"$c"
    for who in k l n; do
      case $who in k) port=$kport ;; l) port=$lport ;; n) port=$nport ;; esac
      res[$name.$who.$round]="$(run "$t" "$n" "$mode" $port "$file")"
    done
  done
done

# median FIELD NAME WHO
median() {
  local vals=()
  for round in $(seq "$rounds"); do
    vals+=("$(echo "${res[$2.$3.$round]}" | awk -v f="$1" '{print $f}')")
  done
  printf '%s\n' "${vals[@]}" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

echo "Medians of $rounds interleaved rounds of ${secs}s; load: $(uptime | sed 's/.*load average: //')"
printf '\n%-16s %10s %10s %10s %8s %8s\n' "requests/s" korvane lighttpd nginx k/l k/n
for c in "${cases[@]}"; do
  read -r name _ <<<"$c"
  k=$(median 1 "$name" k); l=$(median 1 "$name" l); n=$(median 1 "$name" n)
  printf '%-16s %10.0f %10.0f %10.0f %8s %8s\n' "$name" "$k" "$l" "$n" "$(ratio "$k" "$l")" "$(ratio "$k" "$n")"
done
printf '\n%-16s %10s %10s %10s %8s %8s\n' "p99 latency ms" korvane lighttpd nginx k/l k/n
for c in "${cases[@]}"; do
  read -r name _ <<<"$c"
  k=$(median 2 "$name" k); l=$(median 2 "$name" l); n=$(median 2 "$name" n)
  printf '%-16s %10.2f %10.2f %10.2f %8s %8s\n' "$name" "$k" "$l" "$n" "$(ratio "$k" "$l")" "$(ratio "$k" "$n")"
done
printf '\nidle RSS: korvane %d KiB, lighttpd %d KiB, nginx %d KiB (korvane - lighttpd %d KiB)\n' \
  "$k_idle" "$l_idle" "$n_idle" $((k_idle - l_idle))
printf 'idle RSS with the camera on (test pattern): korvane %d KiB\n' "$t_idle"
printf 'RSS after the load: korvane %d KiB, lighttpd %d KiB, nginx %d KiB\n' "$(rss $kpid)" "$(rss $lpid)" "$(rss $npid)"
