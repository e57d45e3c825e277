#!/usr/bin/env bash
# Times the replacement of one picture in a ~200 MB archive (`ravmoor-pack --update`, which
# copies every other member byte for byte) against `cp` of the same archive, the floor for any
# tool that writes a new archive beside the old one. Goal: at most 1.5 times cp.
#   bench/edit.sh [RUNS]
# Prints the median wall-clock and CPU (user+sys) seconds of RUNS alternating runs (default 5)
# and the load average: wall-clock figures mean little while others use the machine.
# The data (about 400 MB, made once and kept) goes to $RAV_BENCH_DATA/edit, default
# build/bench-data/edit.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
build=$root/build/bench
data=${RAV_BENCH_DATA:-$root/build/bench-data}/edit

"$root/bench/build_release.sh" "$build" ravmoor-pack make_bench_data
pack=$build/ravmoor-pack maker=$build/bench/make_bench_data

mkdir -p "$data"
cd "$data"
if [ ! -f big.paq ]; then
  echo "== making a 200 MB archive of 1,000 plain files and a picture"
  rm -rf tree && mkdir -p tree/gfx
  "$maker" files tree/plain 1000 200000000 1
  cp "$root/demo/title.jpg" tree/gfx/title.jaz.jpg
  "$pack" -q -C tree big.paq.tmp && mv big.paq.tmp big.paq
fi
# The picture that replaces the one in the archive: another picture of the same kind.
{ cat "$root/demo/title.jpg"; printf 'edited'; } >tree/gfx/title.jaz.jpg

# Runs a command RUNS times, alternating with the peer; prints "WALL CPU" of each run.
measure() {
  /usr/bin/time -f '%e %U %S' -o "$data/time" "$@" >/dev/null
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' "$data/time"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

: >edit.times
: >cp.times
for ((i = 0; i < runs; i++)); do
  cp big.paq work.paq && sync
  measure "$pack" -q -u -C tree work.paq gfx/title.jaz.jpg >>edit.times
  rm -f copy.paq && sync
  measure cp big.paq copy.paq >>cp.times
done
rm -f work.paq copy.paq

edit_wall=$(cut -d' ' -f1 edit.times | median) edit_cpu=$(cut -d' ' -f2 edit.times | median)
cp_wall=$(cut -d' ' -f1 cp.times | median) cp_cpu=$(cut -d' ' -f2 cp.times | median)
size=$(stat -c %s big.paq)
echo "archive: $((size / 1000000)) MB, one picture replaced; median of $runs runs"
printf '%-32s wall %6.3f s   cpu %6.3f s\n' "ravmoor-pack --update" "$edit_wall" "$edit_cpu"
printf '%-32s wall %6.3f s   cpu %6.3f s\n' "cp" "$cp_wall" "$cp_cpu"
awk -v a="$edit_wall" -v b="$cp_wall" -v c="$edit_cpu" -v d="$cp_cpu" 'BEGIN {
  cpu = "n/a"
  if (d > 0) cpu = sprintf("%.2f", c / d)
  printf "ratio (edit / cp): wall %.2f, cpu %s (goal: at most 1.5)\n", a / b, cpu
}'
echo "load: $(uptime)"
