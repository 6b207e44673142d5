#!/bin/sh
# Runs korvane-directory and korvane together inside the network namespace of
# the caller (started with `unshare -rn`), so that the machine they see has
# exactly the address and routes the test asks for:
#   online  ADDR: ADDR on an interface that carries the default route;
#   offline ADDR: ADDR on the loopback only, no default route.
# Usage: netns_scene.sh online|offline ADDR SERVICE KORVANE WORK [korvane args...]
# WORK holds config/ (the settings), home/, data/, dir.db; the outputs go to
# WORK/korvane.out and WORK/service.out.
set -u
mode=$1 addr=$2 service=$3 korvane=$4 work=$5
shift 5
ip link set lo up || exit 90
if [ "$mode" = online ]; then
    ip link add v0 type veth peer name v1 || exit 91
    ip link set v1 up
    ip link set v0 up
    ip addr add "$addr/32" dev v0
    ip route add default dev v0 || exit 92
else
    ip addr add "$addr/32" dev lo
fi
"$service" --listen "$addr:8080" --db "sqlite:$work/dir.db" --data "$work/data" >"$work/service.out" 2>&1 &
svc=$!
i=0
until grep -q listening "$work/service.out" 2>/dev/null; do
    i=$((i + 1)); [ $i -gt 200 ] && { kill $svc; exit 93; }
    sleep 0.05
done
XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work" XDG_DATA_HOME="$work/xdg" \
    "$korvane" --no-gui --home "$work/home" --port 18801 "$@" >"$work/korvane.out" 2>&1 &
prog=$!
# Done once the registration (and the page, when asked) is reported.
want="Address registration:"
case " $* " in *" --webcam-page "*) want="Webcam page:" ;; esac
i=0
until grep -q "$want" "$work/korvane.out" 2>/dev/null; do
    i=$((i + 1)); [ $i -gt 600 ] && break
    kill -0 $prog 2>/dev/null || break
    sleep 0.05
done
kill $prog $svc 2>/dev/null
wait $prog $svc 2>/dev/null
exit 0
