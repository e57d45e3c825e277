#!/usr/bin/env bash
# Times ravmoor-mount and prints the figures beside their goals, in one run:
#   - listing: mounting an archive of 65,536 members (in folders of 100) and `ls -R` of the
#     mount, then the same with `find` (goal: at most 1 s each, the mount included);
#   - copying: `cp -r` of the whole mount against `ravmoor-unpack` of the same archive, for the
#     plain set (1,200 members, 250 MB) and the picture set (1,920 JPEG pictures as .jaz
#     members) (goal: at most 1.5x); each side's CPU time (user + system, the mount's own
#     process included) beside its wall-clock time; and `cp -r` of the unpacked plain set, the
#     floor of any `cp -r` (the unpack copies in the kernel, as cp does between disk files), and
#     the same from tmpfs, the floor of a `cp -r` that must read and write, as out of the mount;
#   - memory: the mount's peak resident set after copying the picture set and a picture of
#     512 MiB, with the picture cache at 16 MiB (goal: the cache plus a few MiB).
# Each time is the median of RUNS runs (default 5) in which the two sides take turns; the
# load average is printed with the figures, as wall-clock times mean little on a busy machine.
#   bench/mount.sh [RUNS]
# The data (made once and kept) goes to $RAV_BENCH_DATA, default build/bench-data.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
build=$root/build/bench
data=${RAV_BENCH_DATA:-$root/build/bench-data}
[ -c /dev/fuse ] || { echo "bench: /dev/fuse is missing" >&2; exit 1; }
command -v fusermount3 >/dev/null || { echo "bench: fusermount3 is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }

"$root/bench/build_release.sh" "$build" ravmoor-mount ravmoor-unpack make_bench_data
mount_bin=$build/mount/ravmoor-mount unpack=$build/ravmoor-unpack maker=$build/bench/make_bench_data

mkdir -p "$data"
cd "$data"
if [ ! -f many-65536.paq ]; then
  echo "== making an archive of 65,536 members (64 MB)"
  rm -rf many-files && "$maker" files many-files 65536 67108864 3
  "$maker" paq many-65536.paq many-files && rm -rf many-files
fi
if [ ! -f plain-1x.paq ]; then
  echo "== making the plain members (250 MB in 1,200 files)"
  rm -rf plain-files && mkdir plain-files
  "$maker" files plain-files/c0 1200 250000000 1
  "$maker" paq plain-1x.paq plain-files/c0
fi
if [ ! -f images-1x.paq ]; then
  "$root/bench/make_pictures.sh" "$data/pictures-src"
  rm -rf image-files && mkdir image-files && cp -al "$data/pictures-src" image-files/c0
  "$maker" paq images-1x.paq image-files/c0 --jaz
fi
[ -f zeros-512m.paq ] || "$maker" zeros zeros-512m.paq 1 536870916

work=$(mktemp -d)
mnt=$work/mnt out=$work/out
mkdir "$mnt"
pid="" shm=""
cleanup() {
  grep -qs " $mnt " /proc/mounts && fusermount3 -u -z "$mnt"
  rm -rf "$work"
  [ -z "$shm" ] || rm -rf "$shm"
}
trap cleanup EXIT

now() { date +%s%N; }
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
secs() { awk -v n="$1" 'BEGIN { printf "%.3f s", n / 1e9 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
ticks=$(getconf CLK_TCK)
# CPU time (user + system) of a running process so far, in nanoseconds.
cpu_of() { awk -v t="$ticks" '{ printf "%d", ($14 + $15) * 1e9 / t }' "/proc/$1/stat"; }
# Runs a command, its output dropped; prints its CPU time (user + system) in nanoseconds.
cpu_run() {
  /usr/bin/time -f "%U %S" -o "$work/time" "$@" >/dev/null
  awk '{ printf "%d", ($1 + $2) * 1e9 }' "$work/time"
}

# Mounts in the foreground, in the background of this shell (so that its process is known),
# and returns once the mount answers.
start_mount() {  # ARCHIVE [OPTION]...
  local archive=$1
  shift
  "$mount_bin" -f "$@" "$archive" "$mnt" 2>>"$work/mount.log" &
  pid=$!
  until grep -qs " $mnt fuse" /proc/mounts; do
    kill -0 "$pid" 2>/dev/null || { echo "bench: the mount failed: $(cat "$work/mount.log")" >&2; exit 1; }
    sleep 0.002
  done
}
stop_mount() {
  fusermount3 -u "$mnt"
  wait "$pid" || true
}

echo "== load before: $(uptime)"

# ---- listing 65,536 members, the mount included
for lister in "ls -R" "find"; do
  t=() c=() m=()
  for ((i = 0; i < runs; i++)); do
    start=$(now)
    start_mount many-65536.paq
    mounted=$(now)
    list_cpu=$(cpu_run $lister "$mnt")
    t+=($(($(now) - start)))
    m+=($((mounted - start)))
    c+=($((list_cpu + $(cpu_of "$pid"))))
    stop_mount
  done
  echo "mount + $lister of 65,536 members: $(secs "$(median "${t[@]}")") (mounted after $(secs "$(median "${m[@]}")"); CPU of both sides $(secs "$(median "${c[@]}")")) (goal: at most 1 s)"
done

# ---- cp -r of the whole mount against the unpack
copy_bench() {  # LABEL ARCHIVE
  local a=() b=() ca=() cb=() i start cp_cpu un_cpu
  for ((i = 0; i < runs; i++)); do
    rm -rf "$out" && mkdir "$out" && sync
    start=$(now)
    start_mount "$2"
    cp_cpu=$(cpu_run cp -r "$mnt/." "$out")
    a+=($(($(now) - start)))
    ca+=($((cp_cpu + $(cpu_of "$pid"))))  # cp's and the mount's own
    stop_mount
    rm -rf "$out" && mkdir "$out" && sync
    start=$(now)
    un_cpu=$(cpu_run "$unpack" -q -C "$out" "$2")
    b+=($(($(now) - start)))
    cb+=($un_cpu)
  done
  local ta tb
  ta=$(median "${a[@]}") tb=$(median "${b[@]}")
  echo "$1: cp -r of the mount $(secs "$ta"), ravmoor-unpack $(secs "$tb"): $(ratio "$ta" "$tb")x (goal: at most 1.5x)"
  local pa pb
  pa=$(median "${ca[@]}") pb=$(median "${cb[@]}")
  echo "$1: CPU (user + system): mount and cp $(secs "$pa"), ravmoor-unpack $(secs "$pb"): $(ratio "$pa" "$pb")x"
}
copy_bench "plain set (1,200 members, 250 MB)" plain-1x.paq
copy_bench "picture set (1,920 pictures)" images-1x.paq
# The floor for any cp -r: the unpacked files copied from disk to disk.
rm -rf "$work/unpacked" && mkdir "$work/unpacked" && "$unpack" -q -C "$work/unpacked" plain-1x.paq
f=()
for ((i = 0; i < runs; i++)); do
  rm -rf "$out" && sync
  start=$(now)
  cp -r "$work/unpacked" "$out"
  f+=($(($(now) - start)))
done
echo "floor: cp -r of the unpacked plain set, disk to disk: $(secs "$(median "${f[@]}")")"
# The floor for a cp -r that reads and writes, as a copy out of any other file system must (the
# kernel's copy between files works within one file system): the same files from memory
# (tmpfs), so that nothing but the reading and writing is timed.
shm=$(mktemp -d /dev/shm/rav-mount-bench.XXXXXX)
cp -r "$work/unpacked/." "$shm"
f=() c=()
for ((i = 0; i < runs; i++)); do
  rm -rf "$out" && sync
  start=$(now)
  c+=($(cpu_run cp -r "$shm" "$out"))
  f+=($(($(now) - start)))
done
rm -rf "$shm" && shm=""
echo "floor: cp -r of the unpacked plain set, read and written (from tmpfs to disk): $(secs "$(median "${f[@]}")"), CPU $(secs "$(median "${c[@]}")")"
rm -rf "$work/unpacked"

# ---- memory with a 16 MiB picture cache
for archive in images-1x.paq zeros-512m.paq; do
  rm -rf "$out" && mkdir "$out"
  start_mount "$archive" --cache-size=16M
  cp -r "$mnt/." "$out"
  peak=$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status")
  stop_mount
  echo "peak memory of the mount, cp -r of $archive, cache 16 MiB: $((peak / 1024)) MiB (goal: 16 MiB + a few)"
done
echo "== load after: $(uptime)"
