#!/usr/bin/env bash
# Peak memory and time of unpacking pictures far too large to hold, beside tar:
#   - an archive of four .jaz members, each stating 1.5 GiB (a lead-in, then zeros deflated at
#     level 9: about 1.5 MB of stream each, 6 MB in all), unpacked with `ravmoor-unpack -q -C`;
#   - GNU tar extracting a tar of the same four pictures already inflated (6 GiB, stored plain).
# Prints each run's wall time and maximum resident set (`/usr/bin/time`), then the medians and
# the ratios. Goals: at most 32 MiB peak, at most twice tar's time.
#   bench/bigpicture.sh [RUNS]   (default 3; the tool and tar take turns, each after a sync)
# Needs about 13 GB free where the data goes ($RAV_BENCH_DATA, default build/bench-data); all
# it makes there is removed when it ends. $RAV_BENCH_BUILD names a build to use as it is.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-3}
data=${RAV_BENCH_DATA:-$root/build/bench-data}
size=$((3 * (1 << 29)))  # 1.5 GiB stated per picture, lead-in included

for tool in tar /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done

build=${RAV_BENCH_BUILD:-$root/build/bench}
[ -n "${RAV_BENCH_BUILD:-}" ] || "$root/bench/build_release.sh" "$build" ravmoor-unpack make_bench_data
unpack=$build/ravmoor-unpack
maker=$build/bench/make_bench_data

mkdir -p "$data"
need=$((13 * 1024 * 1024))  # KiB: the tar (6 GiB) and one unpacked copy (6 GiB), with room
free=$(df -Pk "$data" | awk 'NR == 2 { print $4 }')
if [ "$free" -lt "$need" ]; then
  echo "bench: $((free / 1024 / 1024)) GiB free under $data; about 13 GiB are needed" >&2
  exit 1
fi
work=$(mktemp -d "$data/bigpicture.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "== making the archive (four pictures of 1.5 GiB, zeros at level 9) and its tar"
"$maker" zeros big.paq 4 "$size"
mkdir pictures
for i in 0 1 2 3; do truncate -s $((size - 4)) "pictures/big$i.jaz.jpg"; done
# Written out in full (no --sparse), as the pictures are: tar reads the holes as zeros.
tar -cf big.tar -C pictures .
rm -rf pictures
ls -l big.paq big.tar | awk '{ printf "   %-8s %14s bytes\n", $NF, $5 }'

out=$work/out
fresh() { rm -rf "$out"; mkdir -p "$out"; sync; sleep 0.5; }
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# Runs a command under /usr/bin/time; prints "SECONDS KIB".
measure() { fresh; /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null; cat "$work/time"; }

ours_t=() ours_m=() tar_t=() tar_m=()
for i in $(seq "$runs"); do
  read -r t m < <(measure "$unpack" -q -C "$out" big.paq)
  ours_t+=("$t") ours_m+=("$m")
  # Every picture whole and right: four files of the stated size less the lead-in, all zeros.
  for p in 0 1 2 3; do
    [ "$(stat -c %s "$out/big$p.jaz.jpg")" -eq $((size - 4)) ] || { echo "bench: big$p.jaz.jpg has a wrong size" >&2; exit 1; }
  done
  cmp -s -n $((size - 4)) "$out/big0.jaz.jpg" /dev/zero || { echo "bench: big0.jaz.jpg is not all zeros" >&2; exit 1; }
  read -r t m < <(measure tar -xf big.tar -C "$out")
  tar_t+=("$t") tar_m+=("$m")
  printf 'run %d: ravmoor-unpack %6.2f s %8d KiB   tar %6.2f s %8d KiB\n' "$i" "${ours_t[-1]}" "${ours_m[-1]}" "$t" "$m"
done
rm -rf "$out"

ot=$(median "${ours_t[@]}") om=$(median "${ours_m[@]}") tt=$(median "${tar_t[@]}") tm=$(median "${tar_m[@]}")
printf '\n%-26s %-16s %-14s %-7s %s\n' "figure (median of $runs)" "ravmoor-unpack" "tar" "ratio" "goal"
printf '%-26s %-16s %-14s %-7s %s\n' "time" "$ot s" "$tt s" "$(awk -v a="$ot" -v b="$tt" 'BEGIN { printf "%.2f", a / b }')" "<= 2"
printf '%-26s %-16s %-14s %-7s %s\n' "peak memory" "$(awk -v k="$om" 'BEGIN { printf "%.1f MiB", k / 1024 }')" \
  "$(awk -v k="$tm" 'BEGIN { printf "%.1f MiB", k / 1024 }')" "" "<= 32 MiB"
