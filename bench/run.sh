#!/usr/bin/env bash
# Times ravmoor-unpack beside its peers and prints the figures side by side, in one run:
#   - plain members: `ravmoor-unpack -q -C` on an archive of about 250 MB in 1,200 members of
#     mixed sizes, against GNU tar extracting a tar of the same files;
#   - images: an archive of 1,920 JPEG pictures (61 MB, made with ImageMagick) as .jaz members,
#     against unzip extracting a zip of the same pictures, deflated, and against GNU tar
#     extracting a tar of the same pictures already inflated (the floor: no inflating at all);
#   - peak memory (maximum resident set) extracting one member of 512 MiB, beside tar's;
#   - growth: both archives again at 2x and 4x the members and bytes.
# Each time is the median of RUNS runs (default 5; three times as many for the pictures) in
# which the tool and its peer take turns, each into an emptied folder after a sync; ratios are
# tool / peer.
#   bench/run.sh [RUNS]
# The data (about 6 GB, made once and kept) goes to $RAV_BENCH_DATA, default build/bench-data.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
build=$root/build/bench
data=${RAV_BENCH_DATA:-$root/build/bench-data}

for tool in tar unzip zip convert /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

"$root/bench/build_release.sh" "$build" ravmoor-unpack make_bench_data
unpack=$build/ravmoor-unpack
maker=$build/bench/make_bench_data

# ---- data, made once -------------------------------------------------------------------
mkdir -p "$data"
cd "$data"
if [ ! -f plain-1x.tar ]; then
  echo "== making the plain members (250 MB in 1,200 files)"
  rm -rf plain-files && mkdir plain-files
  "$maker" files plain-files/c0 1200 250000000 1
  "$maker" paq plain-1x.paq plain-files/c0
  tar -cf plain-1x.tar -C plain-files/c0 .
fi
if [ ! -f images-1x.zip ]; then
  "$root/bench/make_pictures.sh" "$data/pictures-src"
  rm -rf image-files && mkdir image-files && cp -al "$data/pictures-src" image-files/c0
  "$maker" paq images-1x.paq image-files/c0 --jaz
  (cd image-files/c0 && zip -q -r -6 "$data/images-1x.zip" .)
fi
if [ ! -f images-1x.tar ]; then
  # The floor: the same pictures, already inflated, under the names the tool writes.
  rm -rf images-tar && cp -al image-files/c0 images-tar
  (cd images-tar && find . -name '*.jpg' | while read -r f; do mv "$f" "${f%.jpg}.jaz.jpg"; done)
  tar -cf images-1x.tar -C images-tar .
  rm -rf images-tar
fi
for k in 2 4; do
  for kind in plain image; do
    tree=$kind-files
    archive=$([ $kind = plain ] && echo plain || echo images)-${k}x
    [ -f "$archive.paq" ] && continue
    echo "== making $archive (copies as hard links)"
    # Copy c of folder F becomes the folder cC-F: members stay one folder deep, as the tool
    # makes one folder level per member.
    rm -rf "$kind-${k}x" && mkdir "$kind-${k}x"
    for ((c = 0; c < k; c++)); do
      for folder in "$tree"/c0/*; do cp -al "$folder" "$kind-${k}x/c$c-$(basename "$folder")"; done
    done
    if [ $kind = plain ]; then
      "$maker" paq "$archive.paq" "$kind-${k}x"
      tar --hard-dereference -cf "$archive.tar" -C "$kind-${k}x" .
    else
      "$maker" paq "$archive.paq" "$kind-${k}x" --jaz
      (cd "$kind-${k}x" && zip -q -r -6 "$data/$archive.zip" .)
    fi
  done
done
if [ ! -f big.tar ]; then
  echo "== making one member of 512 MiB"
  rm -rf big && mkdir big
  "$maker" file big/big.bin 536870912 7
  "$maker" paq big.paq big
  tar -cf big.tar -C big big.bin
fi

# ---- measuring --------------------------------------------------------------------------
out=$data/out
# An emptied output folder, with the removal's writes settled so they do not land in the next run.
fresh() { rm -rf "$out"; mkdir -p "$out"; sync; sleep 0.2; }
# Wall-clock microseconds of one run of "$@", into an emptied output folder.
micros() {
  fresh
  local t0 t1
  t0=$(date +%s%N)
  "$@" >/dev/null
  t1=$(date +%s%N)
  echo $(( (t1 - t0) / 1000 ))
}
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
secs() { awk -v u="$1" 'BEGIN { printf "%.3f s", u / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

ours_plain() { "$unpack" -q -C "$out" "$1.paq"; }
peer_plain() { tar -xf "$1.tar" -C "$out"; }
ours_images() { "$unpack" -q -C "$out" "$1.paq"; }
peer_images() { unzip -q -o "$1.zip" -d "$out"; }
floor_images() { tar -xf "$1.tar" -C "$out"; }

# Alternating runs of the tool and its peers on one data set; sets T_OURS, T_PEER and, when
# the kind has a floor, T_FLOOR (medians).
compare() {
  local kind=$1 set=$2 n=$3 a=() b=() c=() i floor=""
  declare -F "floor_$kind" >/dev/null && floor="floor_$kind"
  micros "ours_$kind" "$set" >/dev/null  # warm the cache for all
  micros "peer_$kind" "$set" >/dev/null
  [ -n "$floor" ] && micros "$floor" "$set" >/dev/null
  for ((i = 0; i < n; i++)); do
    a+=("$(micros "ours_$kind" "$set")")
    b+=("$(micros "peer_$kind" "$set")")
    [ -n "$floor" ] && c+=("$(micros "$floor" "$set")")
  done
  T_OURS=$(median "${a[@]}")
  T_PEER=$(median "${b[@]}")
  T_FLOOR=$([ -n "$floor" ] && median "${c[@]}" || echo 0)
}

# A check of what the tool wrote: the same bytes as the peer's files.
verify() {
  local kind=$1 set=$2 mine theirs
  fresh; "ours_$kind" "$set"; mine=$(cd "$out" && find . -type f | sed 's/\.jaz\.jpg$/.jpg/' | sort | wc -l)
  local sum1; sum1=$(cd "$out" && find . -type f -print0 | sort -z | xargs -0 cat | md5sum)
  fresh; "peer_$kind" "$set"; theirs=$(cd "$out" && find . -type f | sort | wc -l)
  local sum2; sum2=$(cd "$out" && find . -type f -print0 | sort -z | xargs -0 cat | md5sum)
  if [ "$mine" != "$theirs" ] || [ "$sum1" != "$sum2" ]; then
    echo "bench: $set: ravmoor-unpack wrote other files than its peer" >&2
    exit 1
  fi
}
verify plain plain-1x
verify images images-1x

report=()
row() { report+=("$(printf '%-34s %-16s %-20s %-7s %s' "$@")"); }
verdict() { awk -v r="$1" -v g="$2" 'BEGIN { print (r <= g ? "met" : "MISSED") }'; }

echo "== plain members: $runs alternating runs"
compare plain plain-1x "$runs"
plain1=$T_OURS; tar1=$T_PEER
r=$(ratio "$plain1" "$tar1")
row "plain, 1,200 members, 250 MB" "$(secs "$plain1")" "tar $(secs "$tar1")" "$r" "goal <= 0.40: $(verdict "$r" 0.40)"

# The pictures take a few tenths of a second: three times the runs steady their medians.
imageRuns=$(( runs * 3 ))
echo "== images: $imageRuns alternating runs"
compare images images-1x "$imageRuns"
img1=$T_OURS; unzip1=$T_PEER; floor1=$T_FLOOR
r=$(ratio "$img1" "$unzip1")
row "images, 1,920 JPEG members, 61 MB" "$(secs "$img1")" "unzip $(secs "$unzip1")" "$r" "goal <= 0.40: $(verdict "$r" 0.40)"
r=$(ratio "$img1" "$floor1")
row "images against the floor" "$(secs "$img1")" "tar $(secs "$floor1")" "$r" "goal <= 2.00: $(verdict "$r" 2.00)"

echo "== peak memory: one member of 512 MiB"
rss() { fresh; /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n1; }
ours_rss=$(rss "$unpack" -q -C "$out" big.paq)
tar_rss=$(rss tar -xf big.tar -C "$out")
mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }
row "peak memory, one 512 MiB member" "$(mib "$ours_rss")" "tar $(mib "$tar_rss")" "$(ratio "$ours_rss" "$tar_rss")" \
    "goal < 8 MiB: $(awk -v k="$ours_rss" 'BEGIN { print (k < 8192 ? "met" : "MISSED") }')"

echo "== growth: 1x, 2x and 4x in turn"
# The three sizes take turns within each round, so that a drift of the machine over the run
# touches them alike; the figure is each size's median time per 1x of data.
for kind in plain images; do
  n=$([ $kind = plain ] && echo "$runs" || echo "$imageRuns")
  a1=() a2=() a4=() b1=() b2=() b4=()
  for ((i = 0; i < n; i++)); do
    for k in 1 2 4; do
      eval "a$k+=(\"\$(micros ours_$kind $kind-${k}x)\")"
      eval "b$k+=(\"\$(micros peer_$kind $kind-${k}x)\")"
    done
  done
  o1=$(median "${a1[@]}") o2=$(median "${a2[@]}") o4=$(median "${a4[@]}")
  p1=$(median "${b1[@]}") p2=$(median "${b2[@]}") p4=$(median "${b4[@]}")
  perUnit() { awk -v t="$1" -v b="$2" -v k="$3" 'BEGIN { printf "%.2f", t / (b * k) }'; }
  u2=$(perUnit "$o2" "$o1" 2) u4=$(perUnit "$o4" "$o1" 4)
  # Linear or better: a bigger archive may cost less per 1x (caches warm, start-up shared).
  linear=$(awk -v a="$u2" -v b="$u4" 'BEGIN { print (a <= 1.25 && b <= 1.25 ? "met" : "MISSED") }')
  report+=("$(printf '%-34s %s' "growth, $kind" "1x $(secs "$o1"), 2x $(secs "$o2") ($u2 per 1x), 4x $(secs "$o4") ($u4 per 1x)")")
  report+=("$(printf '%-34s %s' "" "peer: 1x $(secs "$p1"), 2x $(secs "$p2") ($(perUnit "$p2" "$p1" 2)), 4x $(secs "$p4") ($(perUnit "$p4" "$p1" 4))")")
  report+=("$(printf '%-34s %s' "" "goal linear (at most 1.25 per 1x): $linear")")
done

echo
printf '%-34s %-16s %-20s %-7s %s\n' "figure" "ravmoor-unpack" "peer" "ratio" "goal"
printf '%s\n' "${report[@]}"
rm -rf "$out"
