#!/usr/bin/env bash
# Folder pages: korvane --no-gui against lighttpd's mod_dirlisting on the
# same folders of 10, 100, 1,000 and 5,000 files, in the same run. Each
# figure is the median of 3 rounds; within a round the servers take turns,
# so a load that comes and goes on the machine falls on both.
# Usage: bench/folders/run.sh [path/to/korvane] [seconds per run] [path/to/another/korvane]
# The optional second program (for example the build before a change) is
# measured the same way and printed in its own column.
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
bin="${1:-$top/build/src/app/korvane}"
secs="${2:-4}"
other="${3:-}"
command -v wrk >/dev/null || { echo "needs wrk (apt-get install wrk)"; exit 1; }
command -v lighttpd >/dev/null || { echo "needs lighttpd (apt-get install lighttpd)"; exit 1; }
command -v curl >/dev/null || { echo "needs curl"; exit 1; }

work="$(mktemp -d)"
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"' EXIT

sizes=(10 100 1000 5000)
site="$work/home/YourWebSite"
mkdir -p "$site"
# Names of the usual shape, sizes from a few bytes to a few megabytes
# (sparse files: what is measured is the listing, not the disk).
python3 - "$site" "${sizes[@]}" <<'PY'
import os, sys
site = sys.argv[1]
for n in map(int, sys.argv[2:]):
    d = os.path.join(site, "d%d" % n)
    os.mkdir(d)
    for i in range(n):
        with open(os.path.join(d, "photo_%05d.jpg" % i), "wb") as f:
            f.truncate((i * 7919) % 4000000)
    for s in ("albums", "videos"):
        os.mkdir(os.path.join(d, s))
PY

start_korvane() { # binary port home
  # Each copy has its own home, settings and runtime folder (the single
  # instance lock lives there); both serve the same folders.
  mkdir -p "$3/xdg" "$3/run"
  chmod 700 "$3/run"
  ln -sfn "$site" "$3/YourWebSite"
  XDG_CONFIG_HOME="$3/xdg" XDG_DATA_HOME="$3/xdg" XDG_RUNTIME_DIR="$3/run" \
    "$1" --no-gui --camera none --home "$3" --port "$2" > "$work/korvane-$2.log" 2>&1 &
  pids+=($!)
}

# Free ports, so that other runs on the machine do not collide with this one.
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
kport=$(free_port)
oport=$(free_port)
lport=$(free_port)
start_korvane "$bin" $kport "$work/k1"
[ -n "$other" ] && start_korvane "$other" $oport "$work/k2"

cat > "$work/lighttpd.conf" <<CONF
server.document-root = "$site"
server.port = $lport
server.bind = "127.0.0.1"
server.errorlog = "$work/lighttpd.log"
server.modules += ( "mod_dirlisting" )
dir-listing.activate = "enable"
CONF
lighttpd -D -f "$work/lighttpd.conf" &
pids+=($!)

wait_up() { # url
  local i
  for i in $(seq 1 100); do
    curl -fs -o /dev/null "$1" && return 0
    sleep 0.1
  done
  echo "no answer from $1" >&2
  exit 1
}
ports=($kport $lport)
[ -n "$other" ] && ports+=($oport)
for p in "${ports[@]}"; do wait_up "http://127.0.0.1:$p/d10/"; done

# Every server lists every file of every folder, or the figures mean nothing.
for n in "${sizes[@]}"; do
  for p in "${ports[@]}"; do
    count=$(curl -fs "http://127.0.0.1:$p/d$n/" | grep -o 'photo_[0-9]*\.jpg' | sort -u | wc -l)
    [ "$count" -eq "$n" ] || { echo "port $p lists $count of $n files in d$n" >&2; exit 1; }
  done
done

# Only answers with the page count: under concurrent load mod_dirlisting
# refuses some requests (503), and wrk's own figure would count those.
rate() { # connections url -> pages/s
  wrk -t1 -c"$1" -d"${secs}s" -H 'Connection: close' "$2" | awk '
    / requests in / { n = $1; t = $4; sub(/s,?$/, "", t); if (t ~ /m$/) { sub(/m$/, "", t); t *= 60 } }
    /Non-2xx or 3xx responses:/ { bad = $5 }
    END { printf "%.1f\n", (n - bad) / t }'
}
median() { printf '%s\n' "$@" | sort -g | sed -n 2p; }

echo "Folder pages, wrk -t1, Connection: close, ${secs} s a run, median of 3 interleaved rounds (pages/s: 200 answers only)"
echo "load before: $(uptime | sed 's/.*load average/load average/')"
printf '%-6s %4s %12s %12s %12s %7s' files conn korvane lighttpd "page bytes" ratio
[ -n "$other" ] && printf ' %12s %7s' other "ratio"
echo
for n in "${sizes[@]}"; do
  kbytes=$(curl -fs "http://127.0.0.1:$kport/d$n/" | wc -c)
  lbytes=$(curl -fs "http://127.0.0.1:$lport/d$n/" | wc -c)
  for c in 1 10; do
    ks=() ls=() os=()
    for round in 1 2 3; do
      ks+=("$(rate $c "http://127.0.0.1:$kport/d$n/")")
      ls+=("$(rate $c "http://127.0.0.1:$lport/d$n/")")
      [ -n "$other" ] && os+=("$(rate $c "http://127.0.0.1:$oport/d$n/")")
    done
    k=$(median "${ks[@]}")
    l=$(median "${ls[@]}")
    printf '%-6s %4s %12s %12s %12s %7.2f' "$n" "$c" "$k" "$l" "$kbytes/$lbytes" "$(echo "$k / $l" | bc -l)"
    if [ -n "$other" ]; then
      o=$(median "${os[@]}")
      printf ' %12s %7.2f' "$o" "$(echo "$o / $l" | bc -l)"
    fi
    echo
  done
done
echo "load after: $(uptime | sed 's/.*load average/load average/')"
echo "ratio: korvane / lighttpd (mod_dirlisting); page bytes: korvane/lighttpd body sizes"
