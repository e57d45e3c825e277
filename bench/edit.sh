#!/usr/bin/env bash
# Times the replacement of one picture in a ~200 MB archive (`ravmoor-pack --update`, which
# copies every other member byte for byte) against `cp` of the same archive, the floor for any
# tool that writes a new archive beside the old one. Goal: at most 1.5 times cp. Two pairs:
# written to a new file (`--update -o NEW` against `cp ARCHIVE NEW`) and in place (against
# `cp ARCHIVE TMP && mv TMP ARCHIVE`, which also frees the old file).
#   bench/edit.sh [RUNS] [GROWTH]
# GROWTH (default 0): bytes of noise added to the new picture, which moves every byte after it
# by about that much more (the default picture moves them 6 bytes forward).
# Prints the median wall-clock and CPU (user+sys) seconds of RUNS alternating runs (default 5),
# the least CPU time of each, and the load average: wall-clock figures mean little while others
# use the machine. The data (about 400 MB, made once and kept) goes to $RAV_BENCH_DATA/edit,
# default build/bench-data/edit.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
growth=${2:-0}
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
{ cat "$root/demo/title.jpg"; printf 'edited'; head -c "$growth" /dev/urandom; } >tree/gfx/title.jaz.jpg

# Runs a command once; prints "WALL CPU" (seconds).
measure() {
  /usr/bin/time -f '%e %U %S' -o "$data/time" "$@" >/dev/null
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' "$data/time"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
least() { sort -n | head -1; }

# Two pairs, each doing the same file work: a new archive beside the old one (`-o NEW`
# against `cp` to a new file), and the archive replaced in place (the edit against
# `cp ARCHIVE TMP && mv TMP ARCHIVE`), where the old file's blocks and cached pages are freed too.
for f in edit-o cp edit cp-mv; do : >"$f.times"; done
for ((i = 0; i < runs; i++)); do
  rm -f new.paq copy.paq && sync
  measure "$pack" -q -u -o new.paq -C tree big.paq gfx/title.jaz.jpg >>edit-o.times
  rm -f new.paq copy.paq && sync
  measure cp big.paq copy.paq >>cp.times
  cp big.paq work.paq && sync
  measure "$pack" -q -u -C tree work.paq gfx/title.jaz.jpg >>edit.times
  cp big.paq work.paq && sync
  measure sh -c 'cp big.paq work.tmp && mv work.tmp work.paq' >>cp-mv.times
done
rm -f work.paq work.tmp copy.paq new.paq

size=$(stat -c %s big.paq)
echo "archive: $((size / 1000000)) MB, one picture replaced (the first member: every byte after it moves, $growth bytes of noise added); median of $runs runs"
line() {
  printf '%-40s wall %6.3f s   cpu %6.3f s (least %.3f s)\n' "$1" "$(cut -d' ' -f1 "$2" | median)" \
    "$(cut -d' ' -f2 "$2" | median)" "$(cut -d' ' -f2 "$2" | least)"
}
ratio() {
  awk -v a="$(cut -d' ' -f1 "$2" | median)" -v b="$(cut -d' ' -f1 "$3" | median)" \
    -v c="$(cut -d' ' -f2 "$2" | median)" -v d="$(cut -d' ' -f2 "$3" | median)" -v what="$1" 'BEGIN {
    cpu = "n/a"
    if (d > 0) cpu = sprintf("%.2f", c / d)
    printf "ratio %s: wall %.2f, cpu %s (goal: at most 1.5)\n", what, a / b, cpu
  }'
}
line "ravmoor-pack --update -o NEW" edit-o.times
line "cp ARCHIVE NEW" cp.times
ratio "(new file)" edit-o.times cp.times
line "ravmoor-pack --update (in place)" edit.times
line "cp ARCHIVE TMP && mv TMP ARCHIVE" cp-mv.times
ratio "(in place)" edit.times cp-mv.times
echo "load: $(uptime)"
