#!/usr/bin/env bash
# The differential check: generated archives through the Linux build and the Windows build
# (under Wine), comparing exit status, standard output, standard error (up to the system's
# reason after a message, in each system's own words) and the trees written, for an unpack,
# -t, --list --json and -O of each, and for an unpack into the archive's own folder, named
# from the folder above with '/' ("sub/NNNN.paq").
#   bench/windiff.sh [COUNT] [SEED]   (default 300 archives, seed 1)
# An archive holding only names that both systems keep must give the same everywhere (after
# the output differences the README documents: "\r\n" line ends, the ANSI code page on
# Windows, the output folder's own path, '\' in paths). An archive with a name that Windows
# treats otherwise (letter case, trailing dots or spaces, a colon, a device name, <>"|?*)
# may differ, as documented; there the Windows build must still end with status 0 or 1 and
# print valid JSON. Exit status 1 when any run breaks these rules.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
count=${1:-300}
seed=${2:-1}
native=$root/build/bench
windows=$root/build/windows

echo "== building: the Linux tool and the helper in $native, the Windows tool in $windows"
cmake -S "$root" -B "$native" -DCMAKE_BUILD_TYPE=Release -DRAV_BUILD_TESTS=OFF -DRAV_BENCH=ON >/dev/null
cmake --build "$native" -j2 --target ravmoor-unpack windiff >/dev/null
cmake -S "$root" -B "$windows" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$windows" -j2 --target ravmoor-unpack >/dev/null

export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$windows/wine-diff}
"$root/scripts/wine-run.sh" cmd /c exit >/dev/null 2>&1 || true  # makes the prefix once

work=$(mktemp -d)
# One Wine program stays up for the whole check (a command interpreter waiting on a pipe that
# stays open): otherwise Wine shuts its session down between runs and now and then takes
# seconds to start the next one.
mkfifo "$work/keep"
wine cmd <"$work/keep" >/dev/null 2>&1 &
keeper=$!
exec 3>"$work/keep"
trap 'exec 3>&-; kill $keeper 2>/dev/null; rm -rf "$work"' EXIT
helper=$native/bench/windiff
linux=$native/ravmoor-unpack
exe=$windows/ravmoor-unpack.exe
win() { printf 'Z:%s' "${1//\//\\}"; }  # a Linux path as Wine's drive Z: shows it

mkdir -p "$work/arch"
"$helper" gen "$work/arch" "$count" "$seed"

# Runs one build: run SIDE MODE ID; leaves $work/SIDE/{out/,stdout,stderr,status}.
run() {
  local side=$1 mode=$2 id=$3 dir=$work/$1 args=()
  rm -rf "$dir" && mkdir -p "$dir/out"
  case $mode in
    unpack) args=(-C) ;;
    test) args=(-t -C) ;;
    json) args=(--list --json -C) ;;
    stdout) args=(-O -C) ;;
  esac
  set +e
  if [ "$mode" = slash ]; then
    # The archive in out/sub, named relative to out with '/', and no -C: the members go
    # beside it on both systems.
    mkdir -p "$dir/out/sub" && cp "$work/arch/$id.paq" "$dir/out/sub/"
    if [ "$side" = linux ]; then
      (cd "$dir/out" && "$linux" "sub/$id.paq") >"$dir/stdout" 2>"$dir/stderr"
    else
      (cd "$dir/out" && wine "$exe" "sub/$id.paq") >"$dir/stdout" 2>"$dir/stderr" 3>&-
    fi
  elif [ "$side" = linux ]; then
    "$linux" "${args[@]}" "$dir/out" "$work/arch/$id.paq" >"$dir/stdout" 2>"$dir/stderr"
  else
    wine "$exe" "${args[@]}" "$(win "$dir/out")" "$(win "$work/arch/$id.paq")" >"$dir/stdout" 2>"$dir/stderr" 3>&-
  fi
  echo $? >"$dir/status"
  set -e
}

# What a side did, in the form that compares: status, normalised output and error, tree.
summary() {
  local side=$1 mode=$2 dir=$work/$1 out arch kind=text shown=$work/$1/out
  [ "$mode" = slash ] && shown=$dir/out/sub  # what "Inflating to:" names
  if [ "$side" = linux ]; then out="$shown/" arch="$work/arch/"; else out="$(win "$shown")\\" arch="$(win "$work/arch")\\"; fi
  [ "$mode" = json ] && kind=json
  echo "status $(cat "$dir/status")"
  if [ "$mode" = stdout ]; then
    echo "stdout $(md5sum <"$dir/stdout" | cut -c1-32)"
  else
    echo "-- stdout"; "$helper" norm "$dir/stdout" "$side" "$kind" "$out" "$arch"
  fi
  "$helper" norm "$dir/stderr" "$side" text "$out" "$arch" >"$work/$side.err"
  echo "-- tree"
  (cd "$dir/out" && find . -mindepth 1 -printf '%P %y %s\n' | LC_ALL=C sort)
  (cd "$dir/out" && find . -type f -exec md5sum {} + | LC_ALL=C sort)
}

runs=0 same=0 documented=0 failures=0
while read -r id kind; do
  for mode in unpack test json stdout slash; do
    run linux "$mode" "$id"
    run windows "$mode" "$id"
    summary linux "$mode" >"$work/linux.txt"
    summary windows "$mode" >"$work/windows.txt"
    runs=$((runs + 1))
    if cmp -s "$work/linux.txt" "$work/windows.txt" && "$helper" errors "$work/linux.err" "$work/windows.err"; then
      same=$((same + 1))
      continue
    fi
    status=$(cat "$work/windows/status")
    if [ "$kind" = windows-names ] && { [ "$status" = 0 ] || [ "$status" = 1 ]; } &&
       ! grep -q '^INVALID JSON' "$work/windows.txt"; then
      documented=$((documented + 1))
      continue
    fi
    failures=$((failures + 1))
    echo "!! archive $id ($kind), $mode: the builds differ"
    diff "$work/linux.txt" "$work/windows.txt" | head -20 || true
    diff "$work/linux.err" "$work/windows.err" | head -6 || true
  done
done <"$work/arch/index.txt"

echo "== $count archives (seed $seed), $runs runs on each build: $same the same, $documented documented" \
     "differences (names Windows treats otherwise), $failures failures"
[ "$failures" -eq 0 ]
