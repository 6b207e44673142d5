#!/usr/bin/env bash
# Registrations per second: korvane-directory (the registration with a login,
# on SQLite and on PostgreSQL) against lighttpd answering a static file of the
# same size as the answer ("127.0.0.1;", 10 bytes), in the same run, with kept
# connections and with one connection per request.
# Each figure is the best of three runs, since the machine may be shared.
# Usage: bench/directory/run.sh [path/to/korvane-directory] [seconds]
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
bin="${1:-$top/build/service/korvane-directory}"
secs="${2:-10}"
command -v wrk >/dev/null || { echo "needs wrk (apt-get install wrk)"; exit 1; }
command -v lighttpd >/dev/null || { echo "needs lighttpd (apt-get install lighttpd)"; exit 1; }

work="$(mktemp -d)"
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    bash "$top/tests/service/pg_cluster.sh" stop "$work/pg" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

start_service() { # db-url name -> prints the port
    echo benchpass | "$bin" --db "$1" add-user bench bench@example.org >/dev/null
    "$bin" --listen 127.0.0.1:0 --db "$1" --data "$work/data-$2" > "$work/$2.out" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
        port=$(grep -o 'listening on http://127.0.0.1:[0-9]*' "$work/$2.out" | grep -o '[0-9]*$' || true)
        [ -n "$port" ] && { echo "$port"; return; }
        sleep 0.1
    done
    echo "korvane-directory did not start:" >&2; cat "$work/$2.out" >&2; exit 1
}

sport=$(start_service "sqlite:$work/directory.db" sqlite)

pport=""
bash "$top/tests/service/pg_cluster.sh" start "$work/pg" >/dev/null 2>&1 || true
if [ -f "$work/pg/port" ]; then
    pport=$(start_service "postgresql://postgres@127.0.0.1:$(cat "$work/pg/port")/postgres" postgres)
else
    echo "PostgreSQL: $(cat "$work/pg/absent" 2>/dev/null || echo 'the cluster did not start')"
fi

mkdir -p "$work/www"
printf '127.0.0.1;' > "$work/www/adr_ip.txt"
lport=18951
while (exec 3<>"/dev/tcp/127.0.0.1/$lport") 2>/dev/null; do lport=$((lport + 1)); done
cat > "$work/lighttpd.conf" <<CONF
server.document-root = "$work/www"
server.port = $lport
server.bind = "127.0.0.1"
server.errorlog = "$work/lighttpd.log"
mimetype.assign = ( ".txt" => "text/plain" )
CONF
lighttpd -D -f "$work/lighttpd.conf" &
pids+=($!)
sleep 1

path="/webcam/adr_ip.php3?username=bench&W=320&H=240"
once() { # url [header] -> requests/s
    if [ -n "${2:-}" ]; then
        wrk -t1 -c32 -d"${secs}s" -H "$2" "$1" | awk '/Requests\/sec/ {print $2}'
    else
        wrk -t1 -c32 -d"${secs}s" "$1" | awk '/Requests\/sec/ {print $2}'
    fi
}
rate() { # best of three
    for _ in 1 2 3; do once "$@"; done | sort -g | tail -n 1
}
ratio() { echo "$1 / $2" | bc -l; }

# Check the answer before measuring it.
answer=$(curl -s "http://127.0.0.1:$sport$path" || true)
[ "$answer" = "127.0.0.1;" ] || { echo "unexpected registration answer: $answer"; exit 1; }

printf '%-28s %14s %14s %8s\n' "registrations" "korvane-dir" "lighttpd" "ratio"
for mode in keep-alive close; do
    hdr=""
    [ "$mode" = close ] && hdr="Connection: close"
    l=$(rate "http://127.0.0.1:$lport/adr_ip.txt" "$hdr")
    s=$(rate "http://127.0.0.1:$sport$path" "$hdr")
    printf '%-28s %10s r/s %10s r/s %8.2f\n' "SQLite, $mode" "$s" "$l" "$(ratio "$s" "$l")"
    if [ -n "$pport" ]; then
        p=$(rate "http://127.0.0.1:$pport$path" "$hdr")
        printf '%-28s %10s r/s %10s r/s %8.2f\n' "PostgreSQL, $mode" "$p" "$l" "$(ratio "$p" "$l")"
    fi
done
a=$(rate "http://127.0.0.1:$sport/webcam/mon_adr_ip.php3")
printf '%-28s %10s r/s\n' "without a login, keep-alive" "$a"
