#!/usr/bin/env bash
# Times ravmoor-pack and the unpacker's --manifest beside their peers, in one run:
#   - plain files: `ravmoor-pack` of 1,200 files (250 MB) against `tar -cf` of the same files;
#   - pictures: `ravmoor-pack -6` of 1,920 JPEG pictures (61 MB) without a manifest against
#     `zip -6 -r` of the same pictures;
#   - the round trip: `ravmoor-pack --manifest` of the unchanged tree of an archive whose
#     streams zlib made, against `zip -6 -r` of the same pictures;
#   - the repack after a small edit: `ravmoor-pack --manifest --from ORIGINAL` of that tree with
#     one picture changed (the others keep the size and time the unpack left them with, so they
#     are copied from the original unread), against `cp` of the archive, against `tar -cf` of the
#     same tree, and against the same repack without --from (which encodes every unchanged
#     picture again);
#   - the same repack with --checksum, which reads every picture to find the changed one,
#     against `tar -cf` of the tree (the floor for a pack that reads every file);
#   - the same repack without a manifest (`--from ORIGINAL` alone: every picture of the
#     member's size is compared with its member inflated), against `ravmoor-pack -6` of the
#     tree, which encodes every picture again;
#   - `ravmoor-unpack --manifest` against the same unpack without it (pictures, plain files);
#   - the companion file's size beside the archive's.
# Each time is the median of RUNS alternating runs (default 5); ratios are tool / peer.
#   bench/pack.sh [RUNS]
# The data (about 1 GB, made once and kept) goes to $RAV_BENCH_DATA, default build/bench-data.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
build=$root/build/bench
data=${RAV_BENCH_DATA:-$root/build/bench-data}
for tool in tar zip convert; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

"$root/bench/build_release.sh" "$build" ravmoor-unpack ravmoor-pack make_bench_data
unpack=$build/ravmoor-unpack pack=$build/ravmoor-pack maker=$build/bench/make_bench_data

mkdir -p "$data/pack"
cd "$data/pack"
if [ ! -d plain ]; then
  echo "== making the plain files (250 MB in 1,200 files)"
  "$maker" files plain.tmp 1200 250000000 1 && mv plain.tmp plain
fi
if [ ! -f pictures.paq ]; then
  echo "== making an archive of the pictures made with zlib"
  "$root/bench/make_pictures.sh" "$data/pictures-src"
  rm -rf src && cp -al "$data/pictures-src" src
  "$maker" paq pictures.paq.tmp src --jaz && mv pictures.paq.tmp pictures.paq
fi
# The unpacked pictures (NAME.jaz.jpg) with their manifest: the input of the packing figures.
rm -rf pictures && mkdir pictures
"$unpack" -q --manifest pictures.manifest -C pictures pictures.paq
"$pack" -q --manifest pictures.manifest -C pictures check.paq
cmp -s pictures.paq check.paq || { echo "bench: the round trip of pictures.paq is not byte-identical" >&2; exit 1; }

# The same tree with one picture changed (the others hard links to the unpacked ones).
rm -rf edited && cp -al pictures edited
first=$(cd edited && find . -name '*.jaz.jpg' | sort | awk 'NR == 1')
rm "edited/$first" && cp "$data/pictures-src/f7/s4p00.jpg" "edited/$first"

out=$data/pack/out
scratch() { rm -rf "$out" "$data/pack/o.paq" "$data/pack/o.tar" "$data/pack/o.zip"; mkdir -p "$out"; sync; sleep 0.2; }
micros() {
  scratch
  local t0 t1
  t0=$(date +%s%N)
  "$@" >/dev/null
  t1=$(date +%s%N)
  echo $(( (t1 - t0) / 1000 ))
}
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
secs() { awk -v u="$1" 'BEGIN { printf "%.3f s", u / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v r="$1" -v g="$2" 'BEGIN { print (r <= g ? "met" : "MISSED") }'; }

ours_plain() { "$pack" -q -C plain "$data/pack/o.paq"; }
peer_plain() { tar -cf "$data/pack/o.tar" -C plain .; }
ours_pictures() { "$pack" -q -6 -C pictures "$data/pack/o.paq"; }
peer_pictures() { (cd pictures && zip -q -6 -r "$data/pack/o.zip" .); }
ours_manifest() { "$pack" -q --manifest pictures.manifest -C pictures "$data/pack/o.paq"; }
peer_manifest() { peer_pictures; }
ours_repack_from() { "$pack" -q --from pictures.paq --manifest pictures.manifest -C edited "$data/pack/o.paq"; }
peer_repack_from() { cp pictures.paq "$data/pack/o.paq"; }
ours_repack_tar() { ours_repack_from; }
peer_repack_tar() { tar -cf "$data/pack/o.tar" -C edited .; }
ours_repack_full() { ours_repack_from; }
peer_repack_full() { "$pack" -q --manifest pictures.manifest -C edited "$data/pack/o.paq"; }
ours_repack_checksum() { "$pack" -q --checksum --from pictures.paq --manifest pictures.manifest -C edited "$data/pack/o.paq"; }
peer_repack_checksum() { peer_repack_tar; }
ours_repack_bare() { "$pack" -q --from pictures.paq -C edited "$data/pack/o.paq"; }
peer_repack_bare() { "$pack" -q -6 -C edited "$data/pack/o.paq"; }
ours_unpack_images() { "$unpack" -q --manifest "$out.manifest" -C "$out" pictures.paq; }
peer_unpack_images() { "$unpack" -q -C "$out" pictures.paq; }
ours_unpack_plain() { "$unpack" -q --manifest "$out.manifest" -C "$out" plain.paq; }
peer_unpack_plain() { "$unpack" -q -C "$out" plain.paq; }

compare() {
  local kind=$1 n=$2 a=() b=() i
  micros "ours_$kind" >/dev/null
  micros "peer_$kind" >/dev/null
  for ((i = 0; i < n; i++)); do
    a+=("$(micros "ours_$kind")")
    b+=("$(micros "peer_$kind")")
  done
  T_OURS=$(median "${a[@]}")
  T_PEER=$(median "${b[@]}")
}
report=()
row() { report+=("$(printf '%-44s %-12s %-34s %-6s %s' "$@")"); }
measure() {  # KIND LABEL PEER-NAME GOAL
  echo "== $2: $runs alternating runs"
  compare "$1" "$runs"
  local r; r=$(ratio "$T_OURS" "$T_PEER")
  row "$2" "$(secs "$T_OURS")" "$3 $(secs "$T_PEER")" "$r" "goal <= $4: $(verdict "$r" "$4")"
}

# CPU time (user + system) of one run, in microseconds: a figure that means something while
# other work shares the machine.
# The runs are shell functions, which /usr/bin/time cannot start: bash's own time keyword times
# them, children included.
cpu_micros() {
  scratch
  local TIMEFORMAT='%U %S'
  { time "$@" >/dev/null 2>&1; } 2>"$data/pack/cpu"
  awk '{ printf "%d", ($1 + $2) * 1e6 }' "$data/pack/cpu"
}
measure_cpu() {  # KIND LABEL PEER-NAME: the median CPU time of RUNS alternating runs
  local a=() b=() i
  for ((i = 0; i < runs; i++)); do
    a+=("$(cpu_micros "ours_$1")")
    b+=("$(cpu_micros "peer_$1")")
  done
  local o p; o=$(median "${a[@]}") p=$(median "${b[@]}")
  row "$2" "$(secs "$o")" "$3 $(secs "$p")" "$(ratio "$o" "$p")" "(load $(cut -d' ' -f1-3 /proc/loadavg))"
}

"$pack" -q -C plain plain.paq
measure plain "pack, 1,200 plain files, 250 MB" "tar -cf" 1.00
measure pictures "pack -6, 1,920 pictures, no manifest" "zip -6 -r" 0.50
measure manifest "pack --manifest, unchanged pictures" "zip -6 -r" 1.00
measure repack_from "repack --from, 1 of 1,920 pictures changed" "cp archive" 3.00
measure repack_tar "repack --from, 1 of 1,920 pictures changed" "tar -cf of the tree" 1.50
measure repack_full "repack --from, 1 of 1,920 pictures changed" "repack without --from" 0.25
measure repack_checksum "repack --from --checksum, 1 changed" "tar -cf of the tree" 1.50
measure repack_bare "repack --from, no manifest, 1 changed" "pack -6 of the tree" 0.50
measure unpack_images "unpack --manifest, pictures" "unpack" 2.00
measure_cpu unpack_images "unpack --manifest, pictures: cpu" "unpack"
measure unpack_plain "unpack --manifest, plain files" "unpack" 2.00
measure_cpu unpack_plain "unpack --manifest, plain files: cpu" "unpack"
companion=$(stat -c %s pictures.manifest.data 2>/dev/null || echo 0)
archive=$(stat -c %s pictures.paq)
share=$(awk -v c="$companion" -v a="$archive" 'BEGIN { printf "%.3f%%", 100 * c / a }')
report+=("$(printf '%-40s %s' "companion, pictures.paq" "$companion of $archive bytes ($share), goal < 1%: $(awk -v c="$companion" -v a="$archive" 'BEGIN { print (c < a / 100 ? "met" : "MISSED") }')")")

echo
printf '%-44s %-12s %-34s %-6s %s\n' "figure" "ours" "peer" "ratio" "goal"
printf '%s\n' "${report[@]}"
rm -rf "$out" "$out.manifest" "$out.manifest.data" o.paq o.tar o.zip check.paq edited cpu
