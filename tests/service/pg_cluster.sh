#!/usr/bin/env bash
# A throw-away PostgreSQL cluster on 127.0.0.1 for the service's tests.
#   pg_cluster.sh start STATE_DIR   starts one and writes STATE_DIR/port
#   pg_cluster.sh stop STATE_DIR    stops it and removes its files
# Without PostgreSQL's programs it writes STATE_DIR/absent (the tests then
# say so and skip). As root the server runs as the user postgres, since
# PostgreSQL refuses to run as root.
set -uo pipefail
action="${1:?start or stop}"
state="${2:?state folder}"
mkdir -p "$state"

find_bin() {
    if [ -n "${PG_BIN:-}" ] && [ -x "$PG_BIN/initdb" ]; then echo "$PG_BIN"; return; fi
    if command -v pg_config >/dev/null 2>&1 && [ -x "$(pg_config --bindir)/initdb" ]; then pg_config --bindir; return; fi
    local d
    for d in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r); do
        [ -x "$d/initdb" ] && { echo "$d"; return; }
    done
    command -v initdb >/dev/null 2>&1 && dirname "$(command -v initdb)"
}

as_owner() {
    if [ "$(id -u)" = 0 ]; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

stop() {
    local data
    data="$(cat "$state/datadir" 2>/dev/null)" || return 0
    local bin; bin="$(find_bin)"
    if [ -n "$data" ] && [ -d "$data" ]; then
        as_owner "$bin/pg_ctl" -D "$data/db" -m immediate -w -t 20 stop >/dev/null 2>&1
        # Never leave a server behind: its process by its own pid file.
        if [ -f "$data/db/postmaster.pid" ]; then
            kill -QUIT "$(head -n 1 "$data/db/postmaster.pid")" 2>/dev/null
            sleep 0.5
        fi
        rm -rf "$data"
    fi
    rm -f "$state/datadir" "$state/port"
}

case "$action" in
stop)
    stop
    exit 0
    ;;
start)
    stop
    rm -f "$state/absent"
    bin="$(find_bin)"
    if [ -z "$bin" ]; then
        echo "PostgreSQL's programs (initdb, pg_ctl) are not installed" > "$state/absent"
        exit 0
    fi
    if [ "$(id -u)" = 0 ] && ! id postgres >/dev/null 2>&1; then
        echo "running as root without a postgres user to run PostgreSQL as" > "$state/absent"
        exit 0
    fi
    data="$(mktemp -d /tmp/korvane-pg.XXXXXX)"
    echo "$data" > "$state/datadir"
    [ "$(id -u)" = 0 ] && chown postgres "$data"
    chmod 700 "$data"
    if ! as_owner "$bin/initdb" -D "$data/db" -U postgres -A trust -E UTF8 --no-sync >"$data/initdb.log" 2>&1; then
        cat "$data/initdb.log" >&2
        stop
        exit 1
    fi
    for attempt in $(seq 1 20); do
        port=$(( 20000 + (RANDOM * 32768 + RANDOM) % 40000 ))
        if as_owner "$bin/pg_ctl" -D "$data/db" -l "$data/server.log" -w -t 30 \
            -o "-p $port -k $data -c listen_addresses=127.0.0.1 -c fsync=off -c synchronous_commit=off -c max_connections=200" \
            start >/dev/null 2>&1; then
            echo "$port" > "$state/port"
            exit 0
        fi
    done
    cat "$data/server.log" >&2
    stop
    exit 1
    ;;
*)
    echo "start or stop" >&2
    exit 2
    ;;
esac
