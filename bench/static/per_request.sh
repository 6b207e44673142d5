#!/usr/bin/env bash
# What one static-file request costs, counted rather than timed, so that it
# can be compared on a busy machine: korvane --no-gui beside lighttpd (one
# process) and nginx (one worker, no master), the same 1 KiB file, one
# connection per request ("Connection: close"), one client after the other.
#   - user-space instructions per request (valgrind's callgrind, after a
#     warm-up, over N requests);
#   - system calls per request (strace -c over N requests), by name.
# Usage: bench/static/per_request.sh [path/to/korvane] [requests]
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
. "$top/bench/static/peers.sh"
bin="${1:-$top/build/src/app/korvane}"
n="${2:-400}"
for tool in valgrind callgrind_control callgrind_annotate strace lighttpd python3; do
  command -v "$tool" >/dev/null || { echo "needs $tool"; exit 1; }
done
nginx="$(command -v nginx || echo /usr/sbin/nginx)"
[ -x "$nginx" ] || { echo "needs nginx (apt-get install nginx-light)"; exit 1; }

work="$(mktemp -d)"
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
site="$work/home/YourWebSite"
mkdir -p "$site" "$work/xdg" "$work/nginx"
head -c 1024 /dev/urandom > "$site/file1k.bin"

kport=18811
lport=18911
nport=18711
peer_configs "$work" "$site" $lport $nport

# The client: N requests one after the other, each on its own connection,
# as wrk sends them with "Connection: close"; every answer read to the end.
cat > "$work/client.py" <<'PY'
import socket, sys
port, n = int(sys.argv[1]), int(sys.argv[2])
req = ("GET /file1k.bin HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n" % port).encode()
for _ in range(n):
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    s.sendall(req)
    got = b""
    while True:
        b = s.recv(65536)
        if not b:
            break
        got += b
    s.close()
    if not got.startswith(b"HTTP/1.") or b" 200 " not in got.split(b"\r\n", 1)[0]:
        sys.exit("bad answer from port %d: %r" % (port, got[:80]))
PY

# start WHO WRAPPER... : starts the server WHO under the given wrapper.
start() {
  local who=$1
  shift
  case $who in
  korvane)
    XDG_CONFIG_HOME="$work/xdg" XDG_DATA_HOME="$work/xdg" XDG_RUNTIME_DIR="$work" \
      "$@" "$bin" --no-gui --camera none --home "$work/home" --port $kport > /dev/null 2>&1 & ;;
  lighttpd) "$@" lighttpd -D -f "$work/lighttpd.conf" > /dev/null 2>&1 & ;;
  nginx) "$@" "$nginx" -c "$work/nginx.conf" -p "$work/nginx" > /dev/null 2>&1 & ;;
  esac
  spid=$!
  pids+=($spid)
}
port_of() { case $1 in korvane) echo $kport ;; lighttpd) echo $lport ;; nginx) echo $nport ;; esac; }
wait_ready() {
  for _ in $(seq 600); do
    python3 "$work/client.py" "$1" 1 2>/dev/null && return 0
    sleep 0.1
  done
  echo "server on port $1 did not answer"; exit 1
}
stop() { kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }

declare -A ir calls
declare -A sys
names=()
for who in korvane lighttpd nginx; do
  port=$(port_of $who)
  # Instructions: zeroed after a warm-up, dumped after N requests.
  start $who valgrind --tool=callgrind --callgrind-out-file="$work/cg.$who.%p"
  vpid=$spid
  wait_ready "$port"
  python3 "$work/client.py" "$port" 50
  callgrind_control -z "$vpid" >/dev/null 2>&1
  python3 "$work/client.py" "$port" "$n"
  callgrind_control -d "$vpid" >/dev/null 2>&1
  stop "$vpid"
  total=0
  for f in "$work"/cg.$who.*.1; do
    [ -e "$f" ] || continue
    t=$(callgrind_annotate "$f" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1; exit}')
    total=$((total + ${t:-0}))
  done
  ir[$who]=$((total / n))
  # System calls, every thread and child included.
  start $who
  spid2=$spid
  wait_ready "$port"
  python3 "$work/client.py" "$port" 50
  strace -c -f -p "$spid2" -o "$work/strace.$who" 2>/dev/null &
  tpid=$!
  sleep 1
  python3 "$work/client.py" "$port" "$n"
  sleep 0.5
  kill -INT $tpid; wait $tpid 2>/dev/null || true
  stop "$spid2"
  while read -r name count; do
    sys[$who.$name]=$count
    [[ " ${names[*]} " == *" $name "* ]] || names+=("$name")
  # strace -c rows: % time, seconds, usecs/call, calls, [errors,] name.
  done < <(awk '$1 ~ /^[0-9.]+$/ && $4 ~ /^[0-9]+$/ && $NF != "total" {print $NF, $4}' "$work/strace.$who")
  calls[$who]=$(awk '$1 ~ /^[0-9.]+$/ && $NF == "total" {print $4}' "$work/strace.$who")
done

per() { awk -v a="${1:-0}" -v n="$n" 'BEGIN { printf "%.2f", a / n }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
echo "$n requests of a 1 KiB file, one connection each; load: $(uptime | sed 's/.*load average: //')"
printf '\n%-26s %10s %10s %10s %8s %8s\n' "per request" korvane lighttpd nginx k/l k/n
printf '%-26s %10d %10d %10d %8s %8s\n' "instructions (user)" "${ir[korvane]}" "${ir[lighttpd]}" "${ir[nginx]}" \
  "$(ratio "${ir[korvane]}" "${ir[lighttpd]}")" "$(ratio "${ir[korvane]}" "${ir[nginx]}")"
printf '%-26s %10s %10s %10s\n' "system calls" "$(per "${calls[korvane]}")" "$(per "${calls[lighttpd]}")" \
  "$(per "${calls[nginx]}")"
for name in "${names[@]}"; do
  k=${sys[korvane.$name]:-0} l=${sys[lighttpd.$name]:-0} x=${sys[nginx.$name]:-0}
  [ $((k + l + x)) -ge $((n / 2)) ] || continue # the odd timer and log write
  printf '  %-24s %10s %10s %10s\n' "$name" "$(per "$k")" "$(per "$l")" "$(per "$x")"
done
