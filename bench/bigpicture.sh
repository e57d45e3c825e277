#!/usr/bin/env bash
# Peak memory and time of unpacking pictures far too large to hold, beside tar:
#   - an archive of four .jaz members, each stating 1.5 GiB (a lead-in, then zeros deflated at
#     level 9: about 1.5 MB of stream each, 6 MB in all), unpacked with `ravmoor-unpack -q -C`;
#   - GNU tar extracting a tar of the same four pictures already inflated (6 GiB, stored plain).
#   - the same unpack with --manifest (each picture's settings searched for in pieces from the
#     archive), beside the plain unpack.
# Prints each run's wall time, CPU time (user + system) and maximum resident set
# (`/usr/bin/time`), then the medians and the ratios. Goals: at most 32 MiB peak, at most twice
# tar's time; with --manifest, at most 32 MiB peak too. Wall times mean little while other
# work runs: the load (uptime) is printed beside them.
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
# Runs a command under /usr/bin/time; prints "SECONDS KIB CPU-SECONDS".
measure() {
  fresh
  /usr/bin/time -f '%e %M %U %S' -o "$work/time" "$@" >/dev/null
  awk '{ printf "%s %s %.2f\n", $1, $2, $3 + $4 }' "$work/time"
}

ours_t=() ours_m=() ours_c=() tar_t=() tar_m=() tar_c=() man_t=() man_m=() man_c=()
for i in $(seq "$runs"); do
  read -r t m c < <(measure "$unpack" -q -C "$out" big.paq)
  ours_t+=("$t") ours_m+=("$m") ours_c+=("$c")
  # Every picture whole and right: four files of the stated size less the lead-in, all zeros.
  for p in 0 1 2 3; do
    [ "$(stat -c %s "$out/big$p.jaz.jpg")" -eq $((size - 4)) ] || { echo "bench: big$p.jaz.jpg has a wrong size" >&2; exit 1; }
  done
  cmp -s -n $((size - 4)) "$out/big0.jaz.jpg" /dev/zero || { echo "bench: big0.jaz.jpg is not all zeros" >&2; exit 1; }
  read -r t m c < <(measure tar -xf big.tar -C "$out")
  tar_t+=("$t") tar_m+=("$m") tar_c+=("$c")
  read -r t m c < <(measure "$unpack" -q --manifest "$work/big.manifest" -C "$out" big.paq)
  man_t+=("$t") man_m+=("$m") man_c+=("$c")
  printf 'run %d: ravmoor-unpack %6.2f s (cpu %6.2f) %8d KiB   tar %6.2f s (cpu %6.2f) %8d KiB   --manifest %6.2f s (cpu %6.2f) %8d KiB   load %s\n' \
    "$i" "${ours_t[-1]}" "${ours_c[-1]}" "${ours_m[-1]}" "${tar_t[-1]}" "${tar_c[-1]}" "${tar_m[-1]}" "$t" "$c" "$m" \
    "$(cut -d' ' -f1-3 /proc/loadavg)"
done
rm -rf "$out"

mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
ot=$(median "${ours_t[@]}") om=$(median "${ours_m[@]}") oc=$(median "${ours_c[@]}")
tt=$(median "${tar_t[@]}") tm=$(median "${tar_m[@]}") tc=$(median "${tar_c[@]}")
mt=$(median "${man_t[@]}") mm=$(median "${man_m[@]}") mc=$(median "${man_c[@]}")
printf '\n%-34s %-16s %-22s %-7s %s\n' "figure (median of $runs)" "ravmoor-unpack" "peer" "ratio" "goal"
printf '%-34s %-16s %-22s %-7s %s\n' "time" "$ot s" "tar $tt s" "$(ratio "$ot" "$tt")" "<= 2"
printf '%-34s %-16s %-22s %-7s %s\n' "cpu time (user + system)" "$oc s" "tar $tc s" "$(ratio "$oc" "$tc")" ""
printf '%-34s %-16s %-22s %-7s %s\n' "peak memory" "$(mib "$om")" "tar $(mib "$tm")" "" "<= 32 MiB"
printf '%-34s %-16s %-22s %-7s %s\n' "--manifest: time" "$mt s" "unpack $ot s" "$(ratio "$mt" "$ot")" ""
printf '%-34s %-16s %-22s %-7s %s\n' "--manifest: cpu time" "$mc s" "unpack $oc s" "$(ratio "$mc" "$oc")" ""
printf '%-34s %-16s %-22s %-7s %s\n' "--manifest: peak memory" "$(mib "$mm")" "unpack $(mib "$om")" "" "<= 32 MiB"
printf 'load average at the end: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
