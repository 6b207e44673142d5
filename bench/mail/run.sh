#!/bin/sh
# Mail benchmark: a 100 MB attachment composed and sent by the mail client to
# a local SMTP sink, beside coreutils' base64 on the same file, in one run;
# once over plain SMTP and once over STARTTLS with a login (the sink holds a
# certificate of an authority made for the run). Prints the rates, their
# ratios to base64 and the client's peak resident memory (also for a 10 MB
# attachment, to show that it does not grow with the file).
#
# usage: bench/mail/run.sh [SIZE_MB]    KORVANE_BIN=path/to/korvane to use the
# program itself (it must know --send-mail); otherwise a small sender linking
# the same mail library is built in build/bench-mail.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
size_mb=${1:-100}
work=$(mktemp -d)
sink_pid=
cleanup() {
    [ -n "$sink_pid" ] && kill "$sink_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

if [ -n "${KORVANE_BIN:-}" ]; then
    sender="$KORVANE_BIN"
    label="korvane --send-mail"
else
    cmake -S "$here" -B "$root/build/bench-mail" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$root/build/bench-mail" --target mail_bench_send -j2 >/dev/null
    sender="$root/build/bench-mail/mail_bench_send"
    label="mail client (korvane_mail)"
fi

/usr/bin/python3 "$root/tests/mail/data/make_test_ca.py" "$work/ca" >/dev/null
printf 'bench password\n' >"$work/password"
/usr/bin/python3 "$here/smtp_sink.py" "$work/port" "$work/ca/server.pem" "$work/ca/server.key" &
sink_pid=$!
for _ in $(seq 1 100); do [ -s "$work/port" ] && break; sleep 0.05; done
port=$(cat "$work/port")

now_ms() { date +%s%3N; }

# MB/s of input bytes for a duration in milliseconds.
rate() { awk -v b="$1" -v ms="$2" 'BEGIN { printf "%.1f", (b / 1048576) / (ms > 0 ? ms / 1000 : 0.001) }'; }

send_one() { # file plain|starttls -> prints "ms peak_kb cpu_ms"
    if [ "$2" = starttls ]; then
        set -- "$1" --server "localhost:$port" --security starttls --user bench --password-file "$work/password" \
            --ca-file "$work/ca/ca.pem"
    else
        set -- "$1" --server "127.0.0.1:$port"
    fi
    file=$1; shift
    start=$(now_ms)
    /usr/bin/time -f "%M %U %S" -o "$work/time" "$sender" --send-mail bob@example.net --from bench@example.org \
        "$@" --name Bench --subject bench --text "benchmark" --attach "$file" \
        >"$work/out" 2>"$work/err" || { echo "sending failed:"; cat "$work/out" "$work/err"; exit 1; }
    end=$(now_ms)
    grep -q "E-Mail was sent!" "$work/out" || { echo "no 'E-Mail was sent!'"; cat "$work/out"; exit 1; }
    tail -n 1 "$work/time" | awk -v ms=$((end - start)) '{ printf "%d %d %d\n", ms, $1, ($2 + $3) * 1000 }'

}

head -c 10M /dev/urandom >"$work/small.bin"
head -c "${size_mb}M" /dev/urandom >"$work/big.bin"
bytes=$(stat -c %s "$work/big.bin")
cat "$work/big.bin" >/dev/null   # both readers start from the page cache

# Each side runs three times and keeps its best time: a run of a tenth of a
# second is easily disturbed on a small machine.
# The processor time of each (user + system) is printed beside: on a busy
# machine it says more than the wall clock about what a run costs.
b64_ms=999999999; plain_ms=999999999; tls_ms=999999999
b64_cpu=999999999; plain_cpu=999999999; tls_cpu=999999999
for _ in 1 2 3; do
    start=$(now_ms); /usr/bin/time -f "%U %S" -o "$work/b64time" base64 "$work/big.bin" >/dev/null; end=$(now_ms)
    [ $((end - start)) -lt "$b64_ms" ] && b64_ms=$((end - start))
    cpu=$(awk '{ printf "%d", ($1 + $2) * 1000 }' "$work/b64time")
    [ "$cpu" -lt "$b64_cpu" ] && b64_cpu=$cpu
    set -- $(send_one "$work/big.bin" plain)
    [ "$1" -lt "$plain_ms" ] && plain_ms=$1
    [ "$3" -lt "$plain_cpu" ] && plain_cpu=$3
    plain_rss=$2
    set -- $(send_one "$work/big.bin" starttls)
    [ "$1" -lt "$tls_ms" ] && tls_ms=$1
    [ "$3" -lt "$tls_cpu" ] && tls_cpu=$3
    tls_rss=$2
done
set -- $(send_one "$work/small.bin" plain); plain_small_rss=$2
set -- $(send_one "$work/small.bin" starttls); tls_small_rss=$2

b64_rate=$(rate "$bytes" "$b64_ms")
plain_rate=$(rate "$bytes" "$plain_ms")
tls_rate=$(rate "$bytes" "$tls_ms")
echo "attachment: ${size_mb} MB of random bytes; sender: $label"
printf "%-26s %7s ms %7s MB/s  cpu %5s ms\n" "base64 (GNU coreutils)" "$b64_ms" "$b64_rate" "$b64_cpu"
printf "%-26s %7s ms %7s MB/s  cpu %5s ms  (encode + SMTP to a local sink)\n" "mail, plain SMTP" "$plain_ms" "$plain_rate" "$plain_cpu"
printf "%-26s %7s ms %7s MB/s  cpu %5s ms  (encode + TLS + SMTP, logged in)\n" "mail, STARTTLS + AUTH" "$tls_ms" "$tls_rate" "$tls_cpu"
awk -v a="$plain_rate" -v t="$tls_rate" -v b="$b64_rate" \
    'BEGIN { printf "ratio mail/base64 (wall clock): plain %.2f, STARTTLS %.2f (goal >= 0.50)\n", a / b, t / b }'
awk -v a="$plain_cpu" -v t="$tls_cpu" -v b="$b64_cpu" \
    'BEGIN { printf "ratio mail/base64 (processor time): plain %.2f, STARTTLS %.2f\n", b / a, b / t }'
echo "peak RSS, plain:    ${plain_rss} KB with ${size_mb} MB, ${plain_small_rss} KB with 10 MB (goal < 40960 KB, flat)"
echo "peak RSS, STARTTLS: ${tls_rss} KB with ${size_mb} MB, ${tls_small_rss} KB with 10 MB (goal < 40960 KB, flat)"
