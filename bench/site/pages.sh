#!/usr/bin/env bash
# A generated site page served by the real program, beside the same bytes
# served as a static file by the same program and by lighttpd. Korvane makes
# its sample site on first start; the page of "Menu 1" is fetched once and its
# bytes saved as a plain file in the served folder, so that all three answers
# carry the same bytes. Three interleaved rounds of wrk -c10, medians printed.
# Usage: bench/site/pages.sh [path/to/korvane] [seconds per run]
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
bin="${1:-$top/build/src/app/korvane}"
secs="${2:-5}"
command -v wrk >/dev/null || { echo "needs wrk (apt-get install wrk)"; exit 1; }
command -v curl >/dev/null || { echo "needs curl (apt-get install curl)"; exit 1; }
have_lighttpd=1
command -v lighttpd >/dev/null || have_lighttpd=0

kport=${KPORT:-18811}
lport=${LPORT:-18911}
work="$(mktemp -d)"
kpid=""
lpid=""
cleanup() {
  [ -n "$kpid" ] && kill "$kpid" 2>/dev/null || true
  [ -n "$lpid" ] && kill "$lpid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/home" "$work/xdg/Korvane"
printf '[Settings]\nTypeSite=True\n' > "$work/xdg/Korvane/Korvane.conf"

XDG_CONFIG_HOME="$work/xdg" XDG_DATA_HOME="$work/xdg" XDG_RUNTIME_DIR="$work" \
  "$bin" --no-gui --camera none --home "$work/home" --port "$kport" > "$work/korvane.log" 2>&1 &
kpid=$!
root="$work/home/YourWebSite"
# The port taken is the first free one from $kport on.
for _ in $(seq 100); do
  grep -qs '(port [0-9]*)' "$work/korvane.log" && break
  sleep 0.1
done
kport=$(sed -n 's/.*(port \([0-9]*\)).*/\1/p' "$work/korvane.log" | head -1)
[ -n "$kport" ] || { echo "korvane did not start:"; cat "$work/korvane.log"; exit 1; }
page_url="http://127.0.0.1:$kport/Menu%201/"
curl -sf -o "$work/page.html" "$page_url" || true
grep -q '<HTML><HEAD>' "$work/page.html" || { echo "no generated page from korvane:"; cat "$work/korvane.log"; exit 1; }
cp "$work/page.html" "$root/same_bytes.html"
static_url="http://127.0.0.1:$kport/same_bytes.html"
cmp -s <(curl -sf "$static_url") "$work/page.html" || { echo "the static copy differs"; exit 1; }

if [ "$have_lighttpd" = 1 ]; then
  cat > "$work/lighttpd.conf" <<CONF
server.document-root = "$root"
server.port = $lport
server.bind = "127.0.0.1"
server.errorlog = "$work/lighttpd.log"
mimetype.assign = ( ".html" => "text/html" )
CONF
  lighttpd -D -f "$work/lighttpd.conf" &
  lpid=$!
  for _ in $(seq 50); do curl -sf -o /dev/null "http://127.0.0.1:$lport/same_bytes.html" && break; sleep 0.1; done
fi

rate() { # url -> requests/s
  wrk -t1 -c10 -d"${secs}s" "$1" | awk '/Requests\/sec/ {print $2}'
}
median() { printf '%s\n' "$@" | sort -g | sed -n 2p; }

gen=() stat=() light=()
for round in 1 2 3; do
  gen+=("$(rate "$page_url")")
  stat+=("$(rate "$static_url")")
  [ "$have_lighttpd" = 1 ] && light+=("$(rate "http://127.0.0.1:$lport/same_bytes.html")")
  echo "round $round: generated ${gen[-1]}, korvane static ${stat[-1]}${light:+, lighttpd ${light[-1]}} req/s"
done
g=$(median "${gen[@]}")
s=$(median "${stat[@]}")
printf '\nGenerated page of "Menu 1" (%d bytes), wrk -t1 -c10, %ss runs, median of 3 interleaved rounds\n' \
  "$(stat -c %s "$work/page.html")" "$secs"
printf '%-34s %12s %8s\n' "server" "req/s" "ratio"
printf '%-34s %12.0f %8s\n' "korvane, generated page" "$g" "1.00"
printf '%-34s %12.0f %8.3f\n' "korvane, static file, same bytes" "$s" "$(echo "$g / $s" | bc -l)"
if [ "$have_lighttpd" = 1 ]; then
  l=$(median "${light[@]}")
  printf '%-34s %12.0f %8.3f\n' "lighttpd, static file, same bytes" "$l" "$(echo "$g / $l" | bc -l)"
fi
echo "(ratio: generated page / that server; the goal is at least 0.5 against korvane static)"

# Every visit counts: after an orderly stop the stored counter holds them all.
kill -TERM "$kpid"
wait "$kpid" 2>/dev/null || true
kpid=""
count=$(grep -o '<COUNT>[0-9]*</COUNT>' "$root/Menu 1/qeltaINI.xml" | tr -dc 0-9)
echo "visits stored for Menu 1 after SIGTERM: $count"
echo "load: $(uptime)"
