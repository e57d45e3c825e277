#!/usr/bin/env bash
# Times the workbench's Find in Texts (the search its window runs on a worker) over 1,000 text
# members of about 100 KB (100 MB, UTF-8 and Windows-1252), beside `grep -ic` over the same
# texts as files, letter case aside too. Both report their CPU time (user + system) beside the
# wall clock, with the load average, as wall-clock times mean little on a busy machine.
#   bench/find_texts.sh [RUNS]   (median of RUNS, default 5)
# The data (made once and kept) goes to $RAV_BENCH_DATA, default build/bench-data.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
build=$root/build/bench
data=${RAV_BENCH_DATA:-$root/build/bench-data}

"$root/bench/build_release.sh" "$build" find_texts_bench
bench=$build/bench/find_texts_bench

mkdir -p "$data/texts"
if [ ! -f "$data/texts.paq" ]; then
  echo "== making 1,000 texts of 100 KB"
  "$bench" make "$data/texts.paq" "$data/texts"
fi
echo "== load: $(cut -d' ' -f1-3 /proc/loadavg)"
/usr/bin/time -f "   (process: %U s user + %S s system)" "$bench" find "$data/texts.paq" lantern "$runs"
# The peer: grep over the same texts as files, once per run.
export LC_ALL=C.UTF-8
/usr/bin/time -f "grep -ic over the files, $runs runs: %e s wall, %U s user + %S s system" \
  bash -c 'for i in $(seq "$1"); do grep -ic lantern "$2"/*.txt | awk -F: "{n+=\$2} END {print \"   \" n \" lines\"}"; done | tail -1' \
  _ "$runs" "$data/texts"
