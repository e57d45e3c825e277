#!/usr/bin/env bash
# Times Workbench.exe saving one replaced picture in an archive of 200 MB (or the size given)
# beside ravmoor-pack.exe --update making the same change, both under Wine in an X server of
# their own, and beside `cp` of a file of that size (native), the floor for any tool that
# writes a new archive beside the old one.
#   [RAV_WORKBENCH_BENCH_MEGABYTES="200"] bench/workbench_save.sh [RUNS]   (median of RUNS, default 3)
# Wall-clock figures mean little while others use the machine: the load is printed beside them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-3}
megabytes=${RAV_WORKBENCH_BENCH_MEGABYTES:-200}
windows=$root/build/windows

echo "== building (Release) in $windows"
"$root/scripts/libdeflate-mingw.sh"
cmake -S "$root" -B "$windows" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
      -DRAV_BENCH=ON >/dev/null
cmake --build "$windows" -j2 --target Workbench ravmoor-pack workbench_save_bench >/dev/null

export WINEPREFIX=${WINEPREFIX:-$windows/wine-bench}
export WINEDEBUG=-all
"$root/scripts/wine-run.sh" cmd /c exit >/dev/null 2>&1 || true  # makes the prefix once
args=("$(winepath -w "$windows/workbench/Workbench.exe")" "$(winepath -w "$windows/ravmoor-pack.exe")")
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
echo "load before: $(uptime)"
xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$root/scripts/wine-run.sh" \
  "$windows/bench/workbench_save_bench.exe" "${args[@]}" "$megabytes" "$runs"
wineserver -k >/dev/null 2>&1 || true

# cp of a file of the archive's size, as bench/edit.sh compares the command line with it.
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
head -c "$((megabytes << 20))" /dev/urandom >"$data/big.paq"
: >"$data/cp.times"
for ((i = 0; i < runs; i++)); do
  rm -f "$data/copy.paq" && sync && sleep 3
  /usr/bin/time -f '%e %U %S' -o "$data/time" cp "$data/big.paq" "$data/copy.paq"
  cat "$data/time" >>"$data/cp.times"
done
sort -n "$data/cp.times" | awk -v runs="$runs" '{ w[NR] = $1; c[NR] = $2 + $3 } END {
  m = int((NR + 1) / 2); printf "cp of %s runs: median wall %.3f s, cpu %.3f s\n", runs, w[m], c[m] }'
echo "load after: $(uptime)"
