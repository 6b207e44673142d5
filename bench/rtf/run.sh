#!/bin/sh
# RTF to HTML on a generated 1 MB page text: our converter against pandoc and
# unrtf, in one run. Each figure is the best of several runs; the peers are
# timed as whole processes, as a user would run them. Not run by CI.
#   bench/rtf/run.sh            (needs: build/ with korvane_site; pandoc, unrtf)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build="$root/build"
out="$root/bench/out/rtf"
mkdir -p "$out"
runs=${RUNS:-7}

for tool in pandoc unrtf python3 g++; do
    command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install pandoc unrtf)"; exit 1; }
done

[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target korvane_site >/dev/null
g++ -std=c++20 -O2 -fPIC -I"$root/src" $(pkg-config --cflags Qt6Core) \
    "$here/rtf_bench.cpp" "$build/src/site/libkorvane_site.a" "$build/src/imaging/libkorvane_imaging.a" "$build/src/core/libkorvane_core.a" \
    $(pkg-config --libs Qt6Core) -o "$out/rtf_bench"

doc="$out/page_1mb.rtf"
python3 "$here/gen_rtf.py" "$doc" 1000000
bytes=$(wc -c < "$doc")

# Best wall time of a command in milliseconds over $runs runs.
best_ms() {
    best=""
    i=0
    while [ $i -lt "$runs" ]; do
        s=$(date +%s%N)
        "$@" > /dev/null 2>&1
        e=$(date +%s%N)
        t=$(( (e - s) / 1000 ))
        if [ -z "$best" ] || [ $t -lt $best ]; then best=$t; fi
        i=$((i + 1))
    done
    awk -v us="$best" 'BEGIN { printf "%.3f", us / 1000 }'
}

read ours ours_len <<EOT
$("$out/rtf_bench" "$doc" "$runs")
EOT
pandoc_ms=$(best_ms pandoc -f rtf -t html "$doc")
unrtf_ms=$(best_ms unrtf --html "$doc")

echo "RTF to HTML, $bytes bytes of RTF (best of $runs runs)"
printf "%-28s %10s ms\n" "korvane ConvertTextRtfToHTML" "$ours"
printf "%-28s %10s ms\n" "pandoc $(pandoc --version | head -1 | cut -d' ' -f2)" "$pandoc_ms"
printf "%-28s %10s ms\n" "unrtf $(unrtf --version 2>&1 | head -1)" "$unrtf_ms"
awk -v o="$ours" -v p="$pandoc_ms" -v u="$unrtf_ms" 'BEGIN {
    f = p < u ? p : u
    printf "ratio pandoc/korvane %.1fx, unrtf/korvane %.1fx, fastest peer/korvane %.1fx (goal >= 10x)\n", p / o, u / o, f / o
}'
